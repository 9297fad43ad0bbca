// The scrambling of peer message packets at the sizes they have: an
// acknowledgement (40 bytes), a chat line (120), a long message (1,000) and
// the largest body (8,190). Beside each, memcpy of the same packet. DCDecrypt
// works in place, so every pass first copies the scrambled packet back: its
// figure includes one memcpy, the reference beside it. DCEncrypt includes
// its two draws from platform::Random. Prints the medians and the ratios.
//
//   bench_peer_scramble [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CopyReference.h"
#include "RatioReporter.h"
#include "direct/PeerPackets.h"
#include "direct/PeerScramble.h"

namespace {

// A message packet body of `size` bytes as the connection builds it: the
// 27-byte header, then a text filling the rest.
std::vector<std::uint8_t> PeerPacket(std::size_t size) {
  icq::TPacketBuffer pkt{};
  direct::BuildMsgHeader(pkt, direct::kPeerMsgMessage, 1, 0xFFF0);
  std::vector<std::uint8_t> body(pkt.Buf, pkt.Buf + pkt.Len);
  for (std::size_t i = body.size(); i < size; ++i) {
    body.push_back(static_cast<std::uint8_t>('a' + i % 26));
  }
  body.resize(size);
  return body;
}

void BM_DCEncrypt(benchmark::State& state) {
  const std::vector<std::uint8_t> plain = PeerPacket(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> packet = plain;
  for (auto _ : state) {
    // Scrambling scrambled bytes costs the same, and keeps the pass to the
    // call alone.
    direct::DCEncrypt(packet.data(), packet.size(), direct::kPeerProtocolVersion);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void BM_DCDecrypt(benchmark::State& state) {
  const std::vector<std::uint8_t> plain = PeerPacket(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> scrambled = plain;
  direct::DCEncryptWith(scrambled.data(), scrambled.size(), direct::kPeerProtocolVersion, 4711,
                        99);
  std::vector<std::uint8_t> packet(scrambled.size());
  bool valid = true;
  for (auto _ : state) {
    std::memcpy(packet.data(), scrambled.data(), scrambled.size());
    valid &= direct::DCDecrypt(packet.data(), packet.size(), direct::kPeerProtocolVersion);
    benchmark::ClobberMemory();
  }
  if (!valid) state.SkipWithError("a packet did not descramble as valid");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void BM_MemcpyOfThePacket(benchmark::State& state) {
  const std::vector<std::uint8_t> plain = PeerPacket(static_cast<std::size_t>(state.range(0)));
  bench::CopyReference copy(plain.data(), plain.size());
  for (auto _ : state) {
    copy.Copy();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

constexpr std::int64_t kSizes[] = {40, 120, 1000, direct::kPeerMaxBody};

void PacketSizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t size : kSizes) b->Arg(size);
  b->Repetitions(9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_DCEncrypt)->Apply(PacketSizes);
BENCHMARK(BM_DCDecrypt)->Apply(PacketSizes);
BENCHMARK(BM_MemcpyOfThePacket)->Apply(PacketSizes);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!RunInterleaved(argc, argv, reporter)) return 1;
  PrintCopyHeading();
  for (const std::int64_t size : kSizes) {
    const std::string arg = "/" + std::to_string(size) + "/";
    const std::string copy = "BM_MemcpyOfThePacket" + arg;
    PrintCopyRows(reporter, "DCEncrypt", "BM_DCEncrypt" + arg, copy, static_cast<double>(size));
    PrintCopyRows(reporter, "memcpy + DCDecrypt", "BM_DCDecrypt" + arg, copy,
              static_cast<double>(size));
  }
  benchmark::Shutdown();
  return 0;
}
