// The scrambling of peer message packets (command 0x02) in protocol versions
// 7 and 8: a check word that hides a random position of the packet and a
// random index of PeerScrambleTable, and a key derived from it and the
// packet length that is XORed over the start of the packet.
//
// Both functions take a packet body (command byte first, no length prefix).
// For versions above 6 they work on S, the body without its command byte;
// for older versions on the whole body. Every peer we talk to scrambles only
// the first quarter of S (the loop bound counts words, compared against a
// byte offset), and we do the same, or they could not read us.
//
// Thread-safe: free functions over the caller's bytes; DCEncrypt draws its
// two random numbers from platform::Random, which locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace direct {

// Fixed by the peer protocol, shared by every client that interoperates.
inline constexpr std::uint32_t PeerKeyMultiplier = 0x67657268;
extern const std::array<std::uint8_t, 256> PeerScrambleTable;

// The shortest S that can carry a check position: the position lies in
// [10, n), so n must be at least 11.
inline constexpr std::size_t kPeerScrambleMinLength = 11;

// Scrambles `buffer` in place and writes the check word over S[0..3] (the
// check code field of a message packet). r1 chooses the check position, r2
// the table index; DCEncrypt draws both in 0..65534, and any value works
// (they are reduced modulo the ranges). When S is shorter than
// kPeerScrambleMinLength (or `buffer` is null) there is no room for a check
// position: the buffer is left untouched. The system never scrambles such a
// packet; every message packet it builds is longer.
void DCEncryptWith(std::uint8_t* buffer, std::size_t size, int version, std::uint32_t r1,
                   std::uint32_t r2);
void DCEncrypt(std::uint8_t* buffer, std::size_t size, int version);

// Descrambles `buffer` in place and tells whether its check word is
// consistent with the content. S[0..3] keep the check word. An S shorter
// than kPeerScrambleMinLength (or a null `buffer`) is invalid and left
// untouched; no byte outside [buffer, buffer + size) is ever read. An
// invalid packet may be left partly descrambled: it is to be dropped.
bool DCDecrypt(std::uint8_t* buffer, std::size_t size, int version);

}  // namespace direct
