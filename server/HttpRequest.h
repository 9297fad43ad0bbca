// Reading the head of an HTTP/1.0 or 1.1 request as the gateway gets it
// from a forwarding proxy or straight from a client: the request line with
// an absolute URI ("GET http://host:port/hello HTTP/1.0") or a path with a
// Host header ("GET /hello HTTP/1.1"), header names in any letter case,
// lines ended by CR LF or a bare LF. Only what the gateway needs is kept.
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct HttpRequest {
  std::string method;
  std::string path;  // "/hello"; without the query
  std::vector<std::pair<std::string, std::string>> query;
  // host[:port] as the client named it: from the absolute URI, else from
  // the Host header; empty when neither names one.
  std::string authority;
  std::size_t contentLength = 0;

  // The value of the first query parameter of that name, if any.
  std::optional<std::string> param(std::string_view name) const;
};

// Where the head ends: the offset just past the empty line, or npos while
// the blank line has not arrived.
std::size_t FindHeadEnd(std::string_view bytes);

// The request, or nullopt with the status line's text to refuse it with
// ("400 Bad Request", "413 Payload Too Large" when the body announced is
// over `maxBody`).
std::optional<HttpRequest> ParseHttpRequest(std::string_view head, std::size_t maxBody,
                                            std::string& refusal);

// A whole response as the gateway sends every one: status line, the length
// of the body, the connection closing after it, then the body.
std::string HttpResponse(std::string_view status, std::string_view body = {});

}  // namespace server
