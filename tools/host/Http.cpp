#include "tools/host/Http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace host::http {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Clock = std::chrono::steady_clock;

// Reads what is there before `deadline`: 0 at the end, -1 on a failure or
// once the deadline has passed (`*late` then set).
std::ptrdiff_t ReadBefore(const net::Socket& connection, Clock::time_point deadline, char* buffer,
                          std::size_t size, bool* late) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    *late = true;
    return -1;
  }
  net::SetReadTimeout(connection, static_cast<int>(left.count()));
  const std::ptrdiff_t got = net::Read(connection, buffer, size);
  // The system's timer may end the wait a little before the deadline by
  // this clock (on Windows by up to its tick).
  if (got < 0 && Clock::now() + std::chrono::milliseconds(200) >= deadline) *late = true;
  return got;
}

// Reads until the blank line that ends the headers; what came after it is
// the start of the body.
bool ReadHead(const net::Socket& connection, Clock::time_point deadline, std::string* head,
              std::string* rest, int* status) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos && end > kMaxHeaderBytes) {
      *status = 431;
      return false;
    }
    if (end != std::string::npos) {
      *head = buffer.substr(0, end);
      *rest = buffer.substr(end + 4);
      return true;
    }
    if (buffer.size() > kMaxHeaderBytes) {
      *status = 431;
      return false;
    }
    bool late = false;
    const std::ptrdiff_t got = ReadBefore(connection, deadline, chunk, sizeof chunk, &late);
    if (got <= 0) {
      *status = late ? 408 : buffer.empty() ? 0 : 400;
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

bool ParseTarget(Request* request) {
  const std::string& target = request->target;
  if (target.empty() || target[0] != '/') return false;
  const std::size_t question = target.find('?');
  const std::string_view path = std::string_view(target).substr(0, question);
  std::size_t start = 1;
  // Splitting comes before decoding, so `/a%2Fb` is the single segment `a/b`. An empty segment is
  // kept unless it is the last: `/a//b` gives `a`, an empty one and `b`, while `/a/` gives just
  // `a` and `/` gives none.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string segment;
    if (!PercentDecode(path.substr(start, slash - start), &segment)) return false;
    if (!segment.empty() || slash < path.size()) request->segments.push_back(segment);
    start = slash + 1;
  }
  if (question == std::string::npos) return true;
  std::string_view query = std::string_view(target).substr(question + 1);
  // `a=1&b` gives `a` the value `1` and `b` an empty one; when a name is repeated, the last value
  // wins.
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    std::string name, value;
    if (!PercentDecode(pair.substr(0, equals), &name)) return false;
    if (equals != std::string_view::npos && !PercentDecode(pair.substr(equals + 1), &value)) {
      return false;
    }
    request->query[name] = value;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return true;
}

}  // namespace

std::string Request::Header(const std::string& lowerName) const {
  const auto found = headers.find(lowerName);
  return found == headers.end() ? std::string() : found->second;
}

bool PercentDecode(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Both digits must be there: in `%41` the index is 0 and the size 3, so it passes, while `%4`
    // fails.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that the shift yields an index from 0 to 15. A slash is escaped
  // too, so this suits one segment or query value, not a whole path.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool ReadRequest(const net::Socket& connection, Request* request, int* status,
                 const std::function<void()>& headRead) {
  const Clock::time_point start = Clock::now();
  std::string head, rest;
  if (!ReadHead(connection, start + std::chrono::milliseconds(kHeadDeadlineMs), &head, &rest,
                status)) {
    return false;
  }
  if (headRead) headRead();
  *status = 400;
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) return false;
  request->method = requestLine.substr(0, firstSpace);
  // A method is a word of capital letters.
  if (request->method.empty() ||
      request->method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    return false;
  }
  request->target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string version = requestLine.substr(secondSpace + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    *status = 505;
    return false;
  }
  if (!ParseTarget(request)) return false;
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                             : lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (request->headers.size() >= kMaxHeaders) {
      *status = 431;
      return false;
    }
    const std::string name = Lower(line.substr(0, colon));
    if (name.find_first_of(" \t") != std::string::npos) return false;
    // A repeated header would leave its meaning to whichever copy one reads.
    if (!request->headers.emplace(name, Trim(line.substr(colon + 1))).second) return false;
  }
  if (!request->Header("transfer-encoding").empty()) {
    *status = 501;
    return false;
  }
  std::size_t length = 0;
  const std::string lengthText = request->Header("content-length");
  if (!lengthText.empty()) {
    if (lengthText.size() > 9 || lengthText.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    length = std::strtoul(lengthText.c_str(), nullptr, 10);
    if (length > kMaxBodyBytes) {
      *status = 413;
      return false;
    }
  }
  if (rest.size() > length) return false;
  request->body = rest;
  char chunk[16384];
  const Clock::time_point deadline = start + std::chrono::milliseconds(kRequestDeadlineMs);
  while (request->body.size() < length) {
    const std::size_t want = std::min(sizeof chunk, length - request->body.size());
    bool late = false;
    const std::ptrdiff_t got = ReadBefore(connection, deadline, chunk, want, &late);
    if (got <= 0) {
      if (late) *status = 408;
      return false;
    }
    request->body.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

std::string FormatHead(const Response& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    ReasonPhrase(response.status) + "\r\n";
  out += "Content-Type: " + response.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(response.Body().size()) + "\r\n";
  out += "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

std::string Format(const Response& response) { return FormatHead(response) + response.Body(); }

bool Send(const net::Socket& connection, const Response& response) {
  constexpr std::size_t kCopiedBytes = 64 * 1024;
  if (response.Body().size() <= kCopiedBytes) return net::WriteAll(connection, Format(response));
  return net::WriteAll(connection, FormatHead(response)) && net::WriteAll(connection, response.Body());
}

bool Exchange(const net::Socket& connection, const std::string& method, const std::string& target,
              const std::string& body, const std::vector<std::string>& headers, Response* reply) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool named = false;
  for (const std::string& header : headers) {
    request += header + "\r\n";
    // A caller's own Host header, in any letter case, suppresses the default one below.
    named = named || Lower(header.substr(0, 5)) == "host:";
  }
  if (!named) request += "Host: localhost\r\n";
  request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
  if (!net::WriteAll(connection, request)) return false;
  std::string all;
  char chunk[16384];
  for (;;) {
    const std::ptrdiff_t got = net::Read(connection, chunk, sizeof chunk);
    if (got < 0) return false;
    if (got == 0) break;
    all.append(chunk, static_cast<std::size_t>(got));
    if (all.size() > 64 * kMaxBodyBytes) return false;
  }
  const std::size_t end = all.find("\r\n\r\n");
  // `HTTP/1.1 ` is nine characters and the status code three, hence the minimum of 12 and the
  // offset 9 below.
  if (!all.starts_with("HTTP/1.1 ") || end == std::string::npos || all.size() < 12) return false;
  reply->status = std::atoi(all.c_str() + 9);
  reply->headers.clear();
  std::size_t at = all.find("\r\n") + 2;
  // `end` is also where the last header line finishes, so stepping past its CRLF puts `at` beyond
  // `end`; in a reply with no headers it starts there already.
  while (at < end) {
    const std::size_t lineEnd = all.find("\r\n", at);
    const std::string line = all.substr(at, lineEnd - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string name = Lower(line.substr(0, colon));
      const std::string value = Trim(line.substr(colon + 1));
      if (name == "content-type") reply->contentType = value;
      reply->headers.emplace_back(name, value);
    }
    at = lineEnd + 2;
  }
  reply->body = all.substr(end + 4);
  return true;
}

bool SecretsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences pile up instead of ending the loop, so the time does not tell how many leading
    // bytes match.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace host::http
