#pragma once

// HTTP/1.1 as the host service speaks it: one request per connection
// (`Connection: close`), bodies only with Content-Length, every size bounded
// so that a peer can neither exhaust memory nor hold a reader forever.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/Net.h"

namespace host::http {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeaders = 64;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// The whole head must arrive within this time, the whole request within
// the second: a peer that trickles its bytes cannot hold a connection.
inline constexpr int kHeadDeadlineMs = 5000;
inline constexpr int kRequestDeadlineMs = 15000;

struct Request {
  std::string method;
  std::string target;                        // as sent, with the query
  std::vector<std::string> segments;         // the path's segments, percent-decoded
  std::map<std::string, std::string> query;  // decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string Header(const std::string& lowerName) const;
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  // The body instead of `body` when several replies send the same one: it
  // is written from there, never copied.
  std::shared_ptr<const std::string> sharedBody;
  std::vector<std::pair<std::string, std::string>> headers;

  const std::string& Body() const { return sharedBody ? *sharedBody : body; }
};

// Reads one request within the deadlines. On a malformed, oversized or late
// request returns false and sets `*status` to the HTTP status to answer with
// (0: the peer went away). `*headRead`, when given, is set once the head is
// in. The read timeout of `connection` is changed.
bool ReadRequest(const net::Socket& connection, Request* request, int* status,
                 const std::function<void()>& headRead = {});

// The status line, headers and body, ready to send.
std::string Format(const Response& response);
// The status line and the headers with the blank line that ends them.
std::string FormatHead(const Response& response);
// Sends the response: a large body straight from where it is kept.
bool Send(const net::Socket& connection, const Response& response);

// The reason phrase of a status code.
const char* ReasonPhrase(int status);

// Decodes %XX escapes ('+' stays '+'); false on a malformed escape.
bool PercentDecode(std::string_view text, std::string* out);
std::string PercentEncode(std::string_view text);

// Sends `method target` with `body` and reads the whole reply; false when the
// exchange failed. `headers` are extra request header lines without CRLF.
bool Exchange(const net::Socket& connection, const std::string& method, const std::string& target,
              const std::string& body, const std::vector<std::string>& headers, Response* reply);

// Compares two secrets in time that depends on their lengths only.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace host::http
