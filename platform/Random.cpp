#include "platform/Random.h"

#include <mutex>
#include <random>

namespace platform {

namespace {

struct Generator {
  std::mutex mutex;
  std::mt19937 engine{std::random_device{}()};
};

Generator& generator() {
  static Generator instance;
  return instance;
}

// mt19937 yields 32-bit values, though its result type may be wider.
std::uint32_t nextLocked(Generator& g) {
  return static_cast<std::uint32_t>(g.engine());
}

}  // namespace

void Randomize() {
  std::random_device device;
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  g.engine.seed(device());
}

void SetRandomSeed(std::uint32_t seed) {
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  g.engine.seed(seed);
}

std::uint32_t Random(std::uint32_t range) {
  if (range == 0) return 0;
  // Rejecting the lowest 2^32 mod range raw values leaves a whole number of
  // copies of [0, range), so the remainder carries no bias. Done by hand
  // rather than with uniform_int_distribution so that a seeded sequence is
  // the same with every standard library.
  const std::uint32_t threshold = static_cast<std::uint32_t>(0u - range) % range;
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  for (;;) {
    const std::uint32_t value = nextLocked(g);
    if (value >= threshold) return value % range;
  }
}

std::uint32_t RandomUInt32() {
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  return nextLocked(g);
}

}  // namespace platform
