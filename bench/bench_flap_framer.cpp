// TICQNet's FLAP framer against memcpy of the same bytes: the received byte
// stream, fed in blocks of the size the socket worker receives at most, is
// cut into FLAPs and each is handed to OnHandlePkt. The reference copies the
// same blocks to a buffer of their size. Prints both throughputs and the
// framer's share of memcpy's.
//
// Two streams: FLAPs the size of the messages, presence notices and
// acknowledgements a robot receives all day, and FLAPs of the largest size
// the protocol allows.
//
//   bench_flap_framer [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "client/ICQNet.h"
#include "net/NetBuffer.h"

namespace {

constexpr std::size_t kStreamBytes = 1 << 20;
// What one recv() of the socket worker hands over at most.
constexpr std::size_t kBlock = net::TNetBuffer::kMaxChunk;

// FLAPs with data of the given lengths, in turn, until the stream holds
// kStreamBytes; the data bytes are arbitrary but not all alike.
std::vector<std::uint8_t> Stream(const std::vector<std::uint16_t>& lengths) {
  std::vector<std::uint8_t> stream;
  stream.reserve(kStreamBytes + 8192 + 6);
  std::uint16_t seq = 0x1234;
  for (std::size_t n = 0; stream.size() < kStreamBytes; ++n) {
    const std::uint16_t length = lengths[n % lengths.size()];
    const std::uint8_t header[6] = {0x2A, 2, static_cast<std::uint8_t>(seq >> 8),
                                    static_cast<std::uint8_t>(seq & 0xFF),
                                    static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length & 0xFF)};
    stream.insert(stream.end(), header, header + 6);
    for (std::uint16_t i = 0; i < length; ++i) {
      stream.push_back(static_cast<std::uint8_t>(n * 31 + i * 7));
    }
    ++seq;
  }
  return stream;
}

// Data lengths of incoming messages (SNAC(4,7) with a short or long text),
// user-online notices, acknowledgements and the odd directory reply.
const std::vector<std::uint8_t>& MessageStream() {
  static const std::vector<std::uint8_t> stream =
      Stream({182, 96, 240, 57, 310, 128, 1210, 75, 204, 420});
  return stream;
}

const std::vector<std::uint8_t>& FullFlapStream() {
  static const std::vector<std::uint8_t> stream = Stream({8192});
  return stream;
}

const std::vector<std::uint8_t>& StreamOf(const benchmark::State& state) {
  return state.range(0) == 0 ? MessageStream() : FullFlapStream();
}

void BM_Framer(benchmark::State& state) {
  const std::vector<std::uint8_t>& stream = StreamOf(state);
  icq::TICQNet net;
  std::uint64_t packets = 0;
  std::uint64_t check = 0;
  // What the client's dispatcher does first: look at the header and the
  // data's first bytes (SNAC family and subtype).
  net.OnHandlePkt = [&](const icq::TFLAPHeader& header, const std::uint8_t* data) {
    ++packets;
    check += header.DataLen + header.Seq + data[0] + data[header.DataLen - 1];
  };
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += kBlock) {
      net.ReceiveBytes(stream.data() + at, std::min(kBlock, stream.size() - at));
    }
    benchmark::DoNotOptimize(check);
  }
  // The stream ends with a whole FLAP, so every pass sees the same packets.
  if (packets == 0) state.SkipWithError("the framer handed out no packet");
  state.counters["flaps"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<std::uint8_t>& stream = StreamOf(state);
  std::vector<std::uint8_t> destination(kBlock);
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += kBlock) {
      std::memcpy(destination.data(), stream.data() + at, std::min(kBlock, stream.size() - at));
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void Streams(benchmark::internal::Benchmark* b) {
  b->ArgName("full")->Arg(0)->Arg(1)->Repetitions(9)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_Framer)->Apply(Streams);
BENCHMARK(BM_Memcpy)->Apply(Streams);

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!RunInterleaved(argc, argv, reporter)) return 1;
  std::printf("\n%-22s %-12s %14s %14s %16s\n", "stream", "time", "framer MB/s", "memcpy MB/s",
              "framer / memcpy");
  const struct {
    const char* name;
    const char* arg;
    const std::vector<std::uint8_t>& stream;
  } rows[] = {{"message-sized FLAPs", "full:0", MessageStream()},
              {"8,192-byte FLAPs", "full:1", FullFlapStream()}};
  for (const auto& row : rows) {
    const std::string framer = std::string("BM_Framer/") + row.arg;
    const std::string copy = std::string("BM_Memcpy/") + row.arg;
    const double bytes = static_cast<double>(row.stream.size());
    const double times[2][2] = {{reporter.timeOf(framer), reporter.timeOf(copy)},
                                {reporter.cpuTimeOf(framer), reporter.cpuTimeOf(copy)}};
    for (int kind = 0; kind < 2; ++kind) {
      const double framerNs = times[kind][0];
      const double copyNs = times[kind][1];
      std::printf("%-22s %-12s %14.0f %14.0f %16.3f\n", row.name, kind == 0 ? "real" : "CPU",
                  bytes / framerNs * 1e3, bytes / copyNs * 1e3, copyNs / framerNs);
    }
  }
  benchmark::Shutdown();
  return 0;
}
