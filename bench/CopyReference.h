// memcpy of a converter's input, the reference printed beside it. Source
// and destination are 64-byte aligned and half a page apart, so that the
// figure does not hang on where the heap put two buffers: glibc's memcpy
// on our machines runs several times slower for some distances between
// them modulo 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

class CopyReference {
 public:
  CopyReference(const void* bytes, std::size_t count)
      : block_(2 * Rounded(count) + 2 * kPage), count_(count) {
    const auto base = reinterpret_cast<std::uintptr_t>(block_.data());
    const std::uintptr_t aligned = (base + kPage - 1) / kPage * kPage;
    source_ = block_.data() + (aligned - base);
    destination_ = source_ + Rounded(count) + kPage / 2;
    std::memcpy(source_, bytes, count);
  }

  void Copy() { std::memcpy(destination_, source_, count_); }
  const std::uint8_t* copied() const { return destination_; }

 private:
  static constexpr std::size_t kPage = 4096;
  static std::size_t Rounded(std::size_t count) { return (count + kPage - 1) / kPage * kPage; }

  std::vector<std::uint8_t> block_;
  std::size_t count_;
  std::uint8_t* source_ = nullptr;
  std::uint8_t* destination_ = nullptr;
};

}  // namespace bench
