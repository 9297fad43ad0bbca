#include "server/HttpRequest.h"

#include <algorithm>
#include <cstdint>

#include "server/ServerPackets.h"

namespace server {
namespace {

constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kTooLarge = "413 Payload Too Large";
// The host goes back to the client as a word-length string and then into
// its URLs; a DNS name with a port fits in far less.
constexpr std::size_t kMaxAuthority = 255;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Printable ASCII without blanks: what may stand in a URL's host part.
bool IsPlainAuthority(std::string_view text) {
  return text.size() <= kMaxAuthority &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The next line of the head without its CR LF or LF; the head always ends
// with a line end, so the last line is the empty one.
std::string_view NextLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Splits the request target into authority, path and query; false when it
// is neither a path nor an http URL.
bool ParseTarget(std::string_view target, HttpRequest& request) {
  constexpr std::string_view kScheme = "http://";
  bool absolute = false;
  if (target.size() > kScheme.size() && EqualsNoCase(target.substr(0, kScheme.size()), kScheme)) {
    target.remove_prefix(kScheme.size());
    const std::size_t pathStart = std::min(target.find('/'), target.find('?'));
    request.authority = std::string(target.substr(0, pathStart));
    if (request.authority.empty()) return false;
    target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
    absolute = true;
  }
  // "http://host?sid=..." has an empty path; a bare "?sid=..." is no target.
  if (target.empty() || (target.front() != '/' && !(absolute && target.front() == '?'))) {
    return false;
  }

  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (request.path.empty()) request.path = "/";
  if (question == std::string_view::npos) return true;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    request.query.emplace_back(item.substr(0, equals), equals == std::string_view::npos
                                                           ? std::string_view()
                                                           : item.substr(equals + 1));
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpRequest::param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::size_t FindHeadEnd(std::string_view bytes) {
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

std::optional<HttpRequest> ParseHttpRequest(std::string_view head, std::size_t maxBody,
                                            std::string& refusal) {
  refusal = kBadRequest;
  HttpRequest request;
  const std::string_view requestLine = NextLine(head);
  const std::size_t firstBlank = requestLine.find(' ');
  const std::size_t secondBlank = requestLine.find(' ', firstBlank + 1);
  if (firstBlank == std::string_view::npos || secondBlank == std::string_view::npos) {
    return std::nullopt;
  }
  request.method = std::string(requestLine.substr(0, firstBlank));
  const std::string_view target = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  const std::string_view version = requestLine.substr(secondBlank + 1);
  if (!IsToken(request.method) || (version != "HTTP/1.0" && version != "HTTP/1.1") ||
      !ParseTarget(target, request)) {
    return std::nullopt;
  }

  std::optional<std::uint64_t> contentLength;
  std::string hostHeader;
  for (std::string_view line = NextLine(head); !line.empty(); line = NextLine(head)) {
    const std::size_t colon = line.find(':');
    // A name must start the line: a leading blank would be a folded line,
    // which no client of the tunnel sends.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Length")) {
      // Ten digits hold any length worth reading.
      const std::optional<std::uint64_t> length = ParseDecimal(value, 10, SIZE_MAX);
      if (!length || (contentLength && *contentLength != *length)) return std::nullopt;
      contentLength = length;
    } else if (EqualsNoCase(name, "Host")) {
      if (hostHeader.empty()) hostHeader = std::string(value);
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      // Bodies come with their length; chunks are not read.
      return std::nullopt;
    }
  }
  if (request.authority.empty()) request.authority = hostHeader;
  if (!IsPlainAuthority(request.authority)) return std::nullopt;
  if (contentLength.value_or(0) > maxBody) {
    refusal = kTooLarge;
    return std::nullopt;
  }
  request.contentLength = static_cast<std::size_t>(contentLength.value_or(0));
  refusal.clear();
  return request;
}

std::string HttpResponse(std::string_view status, std::string_view body) {
  // No proxy between the gateway and the client may keep an answer: every
  // monitor request must reach the gateway.
  std::string response = "HTTP/1.0 " + std::string(status) +
                         "\r\n"
                         "Content-Type: application/octet-stream\r\n"
                         "Content-Length: " +
                         std::to_string(body.size()) +
                         "\r\n"
                         "Cache-Control: no-store\r\n"
                         "Connection: close\r\n"
                         "\r\n";
  response += body;
  return response;
}

}  // namespace server
