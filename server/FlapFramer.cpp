#include "server/FlapFramer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "icq/WireWord.h"
#include "server/ServerPackets.h"

namespace server {
namespace {

std::size_t DeclaredLength(const std::string& header) {
  return icq::WordAt(header, 4);
}

}  // namespace

FlapFramer::Status FlapFramer::feed(std::string_view bytes, std::vector<std::string>& out) {
  while (status_ == Status::Ok && !bytes.empty()) {
    if (partial_.empty() && static_cast<std::uint8_t>(bytes.front()) != kFlapStart) {
      status_ = Status::BadStartByte;
      break;
    }
    // The header first, then exactly the data it declares.
    const std::size_t wanted = partial_.size() < kFlapHeaderSize
                                   ? kFlapHeaderSize
                                   : kFlapHeaderSize + DeclaredLength(partial_);
    const std::size_t take = std::min(wanted - partial_.size(), bytes.size());
    partial_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (partial_.size() < wanted) break;  // all bytes used up

    if (wanted == kFlapHeaderSize) {
      // Refused as soon as the header is in, before any data is buffered.
      const std::size_t length = DeclaredLength(partial_);
      if (length > kMaxFlapData) {
        status_ = Status::TooLong;
        break;
      }
      if (length > 0) continue;
    }
    out.push_back(std::move(partial_));
    partial_.clear();
  }
  return status_;
}

}  // namespace server
