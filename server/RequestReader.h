// One HTTP connection's request as the tunnelling gateway reads it, fed
// piece by piece as recv() returns the bytes: the head searched for on
// every arrival and read once it is whole, then the body waited for by its
// Content-Length. What is read beyond the request is no concern of the
// gateway and is dropped.
//
// Not thread-safe: one per connection, used by the gateway's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/HttpRequest.h"

namespace server {

class RequestReader {
 public:
  enum class Status { Incomplete, Complete, Refused };

  // A head this long is no client of the tunnel.
  static constexpr std::size_t kMaxHead = 16 * 1024;
  // The client POSTs what it queued in one body: its FLAPs are at most
  // 8 KiB each, and it sends one POST at a time.
  static constexpr std::size_t kMaxBody = 64 * 1024;

  // Takes more bytes; once the request is complete or refused, later bytes
  // are dropped and the status stays.
  Status receive(std::string_view bytes);
  Status status() const { return status_; }

  // Once complete: the request, its head (request line and header lines up
  // to the empty line) and its body.
  const HttpRequest& request() const { return *request_; }
  std::string_view head() const { return std::string_view(input_).substr(0, headSize_); }
  std::string_view body() const {
    return std::string_view(input_).substr(headSize_, request_ ? request_->contentLength : 0);
  }

  // Once refused: the status line's text to answer with, and what went
  // wrong for the log (the request line when there was one, as received).
  const std::string& refusal() const { return refusal_; }
  const std::string& reason() const { return reason_; }

  // Frees what was read; the status stays.
  void release();

 private:
  Status refuse(std::string refusal, std::string reason);

  Status status_ = Status::Incomplete;
  std::string input_;
  std::optional<HttpRequest> request_;
  std::size_t headSize_ = 0;
  std::string refusal_;
  std::string reason_;
};

}  // namespace server
