/*
 * Collects one request from arriving pieces: the bytes are appended to input_, and the head is
 * searched for and parsed once, after which only the body length is checked on later calls. Once
 * Content-Length body bytes have arrived, anything past them is cut off and the status becomes
 * Complete. refuse() records the answer and the log reason, frees the buffer and fixes the status
 * at Refused.
 */
#include "server/RequestReader.h"

#include <algorithm>
#include <utility>

namespace server {
namespace {

constexpr std::string_view kBadRequest = "400 Bad Request";
// As much of a refused request line as the log shows.
constexpr std::size_t kMaxLogged = 80;

}  // namespace

RequestReader::Status RequestReader::receive(std::string_view bytes) {
  if (status_ != Status::Incomplete) return status_;
  input_.append(bytes);
  if (!request_) {
    const std::size_t headEnd = FindHeadEnd(input_);
    if (headEnd == std::string::npos) {
      return input_.size() > kMaxHead ? refuse(std::string(kBadRequest), "head too long")
                                      : status_;
    }
    std::string refusal;
    // A head that is found but longer than kMaxHead is not parsed, so request_ stays empty with no
    // refusal text and is answered 400.
    if (headEnd <= kMaxHead) request_ = ParseHttpRequest(input_.substr(0, headEnd), kMaxBody, refusal);
    if (!request_) {
      // The log gets the request line only: text up to the first CR or LF, the head's end or 80
      // bytes, whichever comes first; npos from find_first_of loses the min.
      const std::size_t lineEnd = std::min({input_.find_first_of("\r\n"), headEnd, kMaxLogged});
      return refuse(refusal.empty() ? std::string(kBadRequest) : std::move(refusal),
                    input_.substr(0, lineEnd));
    }
    headSize_ = headEnd;
  }
  if (input_.size() - headSize_ < request_->contentLength) return status_;
  // Dropping bytes past the body keeps body() and the buffer exactly headSize_ plus contentLength
  // long.
  input_.resize(headSize_ + request_->contentLength);
  status_ = Status::Complete;
  return status_;
}

RequestReader::Status RequestReader::refuse(std::string refusal, std::string reason) {
  refusal_ = std::move(refusal);
  reason_ = std::move(reason);
  release();
  status_ = Status::Refused;
  return status_;
}

void RequestReader::release() {
  input_ = std::string();
  request_.reset();
  headSize_ = 0;
}

}  // namespace server
