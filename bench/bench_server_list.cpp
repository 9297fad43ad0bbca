// Reading the server-stored contact list: one SNAC(0x13,0x06) of N contacts
// (each with a nickname), for N up to what one FLAP holds (350 of these), and the fit of
// the time to N. Reading must stay linear in the list's size; as a
// reference, the same bytes are copied with memcpy.
//
// Run: build/bench/bench_server_list
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "client/ServerListReading.h"
#include "icq/PacketBuffer.h"

namespace {

void Add16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// The SNAC header, the optional block, version, count, the items.
std::string StoredList(int count) {
  std::string snac = std::string("\x00\x13\x00\x06\x80\x00\x00\x00\x00\x00", 10);
  snac += std::string("\x00\x06\x00\x01\x00\x02\x00\x02", 8);
  snac.push_back('\0');
  Add16(snac, static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string name = std::to_string(100000 + i);
    Add16(snac, static_cast<std::uint32_t>(name.size()));
    snac += name;
    Add16(snac, 1);                                 // group
    Add16(snac, static_cast<std::uint32_t>(i + 1));  // item id
    Add16(snac, 0);                                 // contact
    Add16(snac, 7);                                 // TLV block
    Add16(snac, 0x0131);
    Add16(snac, 3);
    snac += "Bob";
  }
  return snac;
}

void BM_ReadServerList(benchmark::State& state) {
  const std::string snac = StoredList(static_cast<int>(state.range(0)));
  icq::TPacketBuffer pkt{};
  std::memcpy(pkt.Buf, snac.data(), snac.size());
  for (auto _ : state) {
    pkt.Len = icq::SNAC_HDR_SIZE;
    auto list = icq::ReadServerList(pkt, snac.size());
    benchmark::DoNotOptimize(list);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snac.size()));
  state.counters["ns_per_item"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadServerList)->RangeMultiplier(2)->Range(16, 256)->Arg(350)->Complexity(benchmark::oN);

void BM_MemcpyOfTheList(benchmark::State& state) {
  const std::string snac = StoredList(static_cast<int>(state.range(0)));
  icq::TPacketBuffer pkt{};
  for (auto _ : state) {
    std::memcpy(pkt.Buf, snac.data(), snac.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snac.size()));
}
BENCHMARK(BM_MemcpyOfTheList)->Arg(350);

}  // namespace

BENCHMARK_MAIN();
