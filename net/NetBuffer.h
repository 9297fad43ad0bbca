// The queue of outgoing bytes between the main thread, which adds to it,
// and a socket's worker thread, which sends from it. Each AddData call is
// one chunk holding exactly the bytes given.
//
// Every operation but Lock and Unlock expects the caller to hold the lock;
// Lock/Unlock may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace net {

class TNetBuffer {
 public:
  // The most bytes one chunk takes; the rest of a longer block is dropped.
  static constexpr std::size_t kMaxChunk = 65535;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  // Appends a chunk of min(count, kMaxChunk) bytes.
  void AddData(const void* data, std::size_t count);
  // Copies the head chunk's unsent bytes to `destination` (which must hold
  // kMaxChunk bytes) and returns how many; 0 when there is nothing to send.
  std::size_t PeekFirst(void* destination) const;
  // Marks `count` bytes of the head chunk as sent; true when the chunk is
  // then fully sent (or there is no chunk).
  bool ConsumeFirst(std::size_t count);
  void DeleteFirst();
  // Bytes held in all chunks, sent ones included.
  std::size_t TotalLength() const;
  // The unsent bytes of every chunk, in order, in one piece; the buffer is
  // empty afterwards.
  std::vector<std::uint8_t> TakeAll();
  void Clear();
  bool Empty() const { return chunks_.empty(); }

 private:
  struct TNetChunk {
    std::vector<std::uint8_t> Data;
    std::size_t Pos = 0;  // bytes already sent
  };

  std::mutex mutex_;
  std::deque<TNetChunk> chunks_;
};

// Holds a TNetBuffer's lock for a scope.
class NetBufferLock {
 public:
  explicit NetBufferLock(TNetBuffer& buffer) : buffer_(buffer) { buffer_.Lock(); }
  ~NetBufferLock() { buffer_.Unlock(); }
  NetBufferLock(const NetBufferLock&) = delete;
  NetBufferLock& operator=(const NetBufferLock&) = delete;

 private:
  TNetBuffer& buffer_;
};

}  // namespace net
