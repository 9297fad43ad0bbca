#include "net/NetBuffer.h"

#include <algorithm>
#include <cstring>

namespace net {

void TNetBuffer::AddData(const void* data, std::size_t count) {
  count = std::min(count, kMaxChunk);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (count > 0) bytes_.insert(bytes_.end(), bytes, bytes + count);
  ends_.push_back(bytes_.size());
}

std::size_t TNetBuffer::UnsentStart() const {
  // More may have been marked as sent than the chunk holds.
  return std::min(begin_ + sent_, HeadEnd());
}

std::size_t TNetBuffer::PeekFirst(void* destination) const {
  if (Empty()) return 0;
  const std::size_t start = UnsentStart();
  const std::size_t count = HeadEnd() - start;
  if (count > 0) std::memcpy(destination, bytes_.data() + start, count);
  return count;
}

bool TNetBuffer::ConsumeFirst(std::size_t count) {
  if (Empty()) return true;
  sent_ += count;
  return begin_ + sent_ >= HeadEnd();
}

void TNetBuffer::DeleteFirst() {
  if (Empty()) return;
  begin_ = HeadEnd();
  sent_ = 0;
  ++head_;
  if (Empty()) {
    Clear();
    return;
  }
  // A reader that goes chunk by chunk while more keeps coming may never see
  // the buffer empty: the deleted bytes go once they are half of it.
  if (begin_ > bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin_));
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(head_));
    for (std::size_t& end : ends_) end -= begin_;
    head_ = 0;
    begin_ = 0;
  }
}

std::size_t TNetBuffer::TotalLength() const {
  return bytes_.size() - begin_;
}

std::vector<std::uint8_t> TNetBuffer::TakeAll() {
  std::vector<std::uint8_t> all;
  TakeBytes(all);
  return all;
}

void TNetBuffer::TakeBytes(std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (!Empty()) {
    const std::size_t start = UnsentStart();
    if (start == 0) {
      bytes.swap(bytes_);
    } else {
      bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(start), bytes_.end());
    }
  }
  Clear();
}

void TNetBuffer::Clear() {
  // Keeps the room: the next chunks go where these were.
  bytes_.clear();
  ends_.clear();
  head_ = 0;
  begin_ = 0;
  sent_ = 0;
}

}  // namespace net
