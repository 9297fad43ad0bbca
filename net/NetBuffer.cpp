#include "net/NetBuffer.h"

#include <algorithm>
#include <cstring>

namespace net {

void TNetBuffer::AddData(const void* data, std::size_t count) {
  count = std::min(count, kMaxChunk);
  TNetChunk chunk;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (count > 0) chunk.Data.assign(bytes, bytes + count);
  chunks_.push_back(std::move(chunk));
}

std::size_t TNetBuffer::PeekFirst(void* destination) const {
  if (chunks_.empty()) return 0;
  const TNetChunk& head = chunks_.front();
  if (head.Pos >= head.Data.size()) return 0;
  const std::size_t count = head.Data.size() - head.Pos;
  std::memcpy(destination, head.Data.data() + head.Pos, count);
  return count;
}

bool TNetBuffer::ConsumeFirst(std::size_t count) {
  if (chunks_.empty()) return true;
  TNetChunk& head = chunks_.front();
  head.Pos += count;
  return head.Pos >= head.Data.size();
}

void TNetBuffer::DeleteFirst() {
  if (!chunks_.empty()) chunks_.pop_front();
}

std::size_t TNetBuffer::TotalLength() const {
  std::size_t total = 0;
  for (const TNetChunk& chunk : chunks_) total += chunk.Data.size();
  return total;
}

std::vector<std::uint8_t> TNetBuffer::TakeAll() {
  std::vector<std::uint8_t> all;
  all.reserve(TotalLength());
  for (const TNetChunk& chunk : chunks_) {
    all.insert(all.end(), chunk.Data.begin() + static_cast<std::ptrdiff_t>(chunk.Pos),
               chunk.Data.end());
  }
  chunks_.clear();
  return all;
}

void TNetBuffer::Clear() {
  chunks_.clear();
}

}  // namespace net
