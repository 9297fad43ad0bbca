// The process-wide random numbers behind the FLAP sequence start, message
// cookies, the direct-connection cookie and the peer packet check bytes.
//
// Thread-safe: one generator behind a mutex. Seeded from std::random_device
// on first use.
#pragma once

#include <cstdint>

namespace platform {

// Reseeds the generator from std::random_device.
void Randomize();

// Reseeds with a fixed value, so that a test can replay a sequence.
void SetRandomSeed(std::uint32_t seed);

// A uniform value in [0, range); 0 when range is 0.
std::uint32_t Random(std::uint32_t range);

// A uniform value over all 32 bits.
std::uint32_t RandomUInt32();

}  // namespace platform
