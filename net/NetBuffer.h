// The queue of outgoing bytes between the main thread, which adds to it,
// and a socket's worker thread, which sends from it. Each AddData call is
// one chunk holding exactly the bytes given.
//
// The chunks lie one after the other in one block of memory, so that a
// worker can take everything that is waiting at once, without copying a
// byte, and send it with one call (TakeBytes); once the block has grown to
// what a connection queues at a time, adding allocates nothing.
//
// Every operation but Lock and Unlock expects the caller to hold the lock;
// Lock/Unlock may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // The same into `bytes`, whose content is replaced: `bytes` and the
  // buffer trade their memory, so that a worker that hands the same vector
  // back each time makes the two take turns and nothing is allocated.
  void TakeBytes(std::vector<std::uint8_t>& bytes);
  void Clear();
  bool Empty() const { return head_ == ends_.size(); }

 private:
  // The unsent bytes of the head chunk start here.
  std::size_t UnsentStart() const;
  std::size_t HeadEnd() const { return ends_[head_]; }

  std::mutex mutex_;
  // Every chunk's bytes, one after the other; those before begin_ belong
  // to deleted chunks.
  std::vector<std::uint8_t> bytes_;
  // Where each chunk ends in bytes_; the live ones from head_ on.
  std::vector<std::size_t> ends_;
  std::size_t head_ = 0;
  std::size_t begin_ = 0;  // where the head chunk starts
  std::size_t sent_ = 0;   // bytes of the head chunk already sent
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
