// DecodeUTF8 against glibc's iconv converting the same Russian UTF-8 text to
// Windows-1251. Prints both times and their ratio (ours / iconv), in real
// and in CPU time. The repetitions of the two run in random order (see
// InterleavedByDefault).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "icq/TextCodecs.h"

namespace {

// A chat line of the kind the robot relays all day, repeated to a typical
// long message of about 4 KB.
std::string RussianText() {
  const std::string line =
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xba\xd0\xb0\xd0\xba "
      "\xd0\xb4\xd0\xb5\xd0\xbb\xd0\xb0? \xd0\xa1\xd0\xb5\xd0\xb3\xd0\xbe\xd0\xb4"
      "\xd0\xbd\xd1\x8f \xd0\xb2 \xd1\x87\xd0\xb0\xd1\x82\xd0\xb5 \xd0\xbd\xd0\xbe"
      "\xd0\xb2\xd0\xb0\xd1\x8f \xd1\x82\xd0\xb5\xd0\xbc\xd0\xb0: \xd0\xbf\xd0\xbe"
      "\xd0\xb3\xd0\xbe\xd0\xb4\xd0\xb0 \xd0\xb8 \xd0\xbc\xd1\x83\xd0\xb7\xd1\x8b"
      "\xd0\xba\xd0\xb0. ";
  std::string text;
  while (text.size() < 4096) text += line;
  return text;
}

const std::string& Text() {
  static const std::string text = RussianText();
  return text;
}

void BM_DecodeUTF8(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    std::string out = icq::DecodeUTF8(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_IconvUtf8ToCp1251(benchmark::State& state) {
  const std::string& text = Text();
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string out;
  for (auto _ : state) {
    // The same work DecodeUTF8 does: a fresh output string per text.
    out.assign(text.size(), '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &in, &inLeft, &dst, &outLeft);
    out.resize(out.size() - outLeft);
    benchmark::DoNotOptimize(out);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_DecodeUTF8)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_IconvUtf8ToCp1251)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!RunInterleaved(argc, argv, reporter)) return 1;
  const double ours = reporter.timeOf("BM_DecodeUTF8");
  const double iconvTime = reporter.timeOf("BM_IconvUtf8ToCp1251");
  const double oursCpu = reporter.cpuTimeOf("BM_DecodeUTF8");
  const double iconvCpu = reporter.cpuTimeOf("BM_IconvUtf8ToCp1251");
  std::printf("\nDecodeUTF8 median: %.0f ns, iconv median: %.0f ns, ratio DecodeUTF8/iconv: %.2f\n",
              ours, iconvTime, ours / iconvTime);
  std::printf("in CPU time: DecodeUTF8 %.0f ns, iconv %.0f ns, ratio DecodeUTF8/iconv: %.2f\n",
              oursCpu, iconvCpu, oursCpu / iconvCpu);
  benchmark::Shutdown();
  return 0;
}
