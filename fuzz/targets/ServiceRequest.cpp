// The host service's HTTP request reader, fed a peer's bytes through a
// socket pair that ends after them. A request is accepted only with a
// well-formed head within the bounds; what it gives is what it promises
// (lower-case header names, a body of exactly Content-Length bytes, no
// chunked body); a refused request names one of the statuses the service
// answers with. Percent-encoding gives every text back.

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzHost.h"
#include "tools/host/Http.h"
#include "tools/host/Net.h"

namespace {

using fuzz_support::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  int pair[2];
  Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "making a socket pair");
  host::net::Socket reader(pair[0]);
  {
    host::net::Socket writer(pair[1]);
    Check(host::net::WriteAll(writer, bytes), "writing the input");
    ::shutdown(pair[1], SHUT_WR);
  }
  host::http::Request request;
  int status = -1;
  bool headRead = false;
  const bool accepted =
      host::http::ReadRequest(reader, &request, &status, [&] { headRead = true; });
  if (accepted) {
    Check(headRead, "a request was accepted before its head was read");
    Check(!request.method.empty() &&
              request.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos,
          "an accepted request has no method of capital letters");
    Check(request.target.starts_with("/"), "an accepted target does not start with '/'");
    Check(request.headers.size() <= host::http::kMaxHeaders, "more headers than the bound");
    for (const auto& [name, value] : request.headers) {
      Check(!name.empty() && name.find_first_of(" \t") == std::string::npos,
            "a header name with a blank");
      for (const char c : name) Check(!(c >= 'A' && c <= 'Z'), "a header name not in lower case");
    }
    Check(request.Header("transfer-encoding").empty(), "a chunked body was accepted");
    const std::string length = request.Header("content-length");
    Check(request.body.size() == (length.empty() ? 0 : std::stoul(length)),
          "the body is not Content-Length bytes");
    Check(request.body.size() <= host::http::kMaxBodyBytes, "a body beyond the bound");
    Check(bytes.find("\r\n\r\n") <= host::http::kMaxHeaderBytes, "a head beyond the bound");
  } else {
    Check(status == 0 || status == 400 || status == 408 || status == 413 || status == 431 ||
              status == 501 || status == 505,
          "a refusal with status " + std::to_string(status));
  }
  std::string decoded;
  Check(host::http::PercentDecode(host::http::PercentEncode(bytes), &decoded) && decoded == bytes,
        "percent-encoding does not give the text back");
  return 0;
}
