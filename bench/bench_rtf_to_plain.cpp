// RtfToPlainText on a message from a client that sends RTF: a font and a
// colour table, paragraphs of Russian text written as \'hh escapes, \uN
// letters and style words, about 4 KB. Beside it, memcpy of the same bytes
// (what touching them once costs). Prints both medians and their ratio.
//
//   bench_rtf_to_plain [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CopyReference.h"
#include "RatioReporter.h"
#include "icq/TextCodecs.h"

namespace {

// Windows-1251 bytes of a Russian sentence as \'hh escapes, as RTF writers
// put them.
std::string Escaped(const std::string& cp1251) {
  std::string out;
  for (const char c : cp1251) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\'%02x", byte);
      out += escape;
    }
  }
  return out;
}

std::string RtfMessage() {
  // "Привет всем! Кто сегодня вечером идёт в кино?" in Windows-1251.
  const std::string sentence =
      "\xCF\xF0\xE8\xE2\xE5\xF2 \xE2\xF1\xE5\xEC! \xCA\xF2\xEE \xF1\xE5\xE3\xEE\xE4\xED\xFF "
      "\xE2\xE5\xF7\xE5\xF0\xEE\xEC \xE8\xE4\xB8\xF2 \xE2 \xEA\xE8\xED\xEE?";
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 "
      "Tahoma;}{\\f1\\fswiss\\fcharset0 Arial;}}\r\n"
      "{\\colortbl ;\\red0\\green0\\blue0;\\red200\\green30\\blue30;}\r\n"
      "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\cf1\\f0\\fs20 ";
  int paragraph = 0;
  while (rtf.size() < 4000) {
    rtf += Escaped(sentence);
    rtf += paragraph % 3 == 0 ? " \\b \\u1044?\\u1072?!\\b0 " : " \\i ok\\i0 ";
    rtf += "\\cf2 " + std::to_string(paragraph) + "\\cf1\\par\r\n";
    ++paragraph;
  }
  return rtf + "}\r\n";
}

const std::string& Rtf() {
  static const std::string rtf = RtfMessage();
  return rtf;
}

void BM_RtfToPlainText(benchmark::State& state) {
  const std::string& rtf = Rtf();
  for (auto _ : state) {
    std::string plain = icq::RtfToPlainText(rtf);
    benchmark::DoNotOptimize(plain);
  }
  if (icq::RtfToPlainText(rtf).size() < rtf.size() / 4) {
    state.SkipWithError("the message converted to less text than it holds");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rtf.size()));
}
BENCHMARK(BM_RtfToPlainText)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_MemcpyOfTheRtf(benchmark::State& state) {
  const std::string& rtf = Rtf();
  bench::CopyReference copy(rtf.data(), rtf.size());
  for (auto _ : state) {
    copy.Copy();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rtf.size()));
}
BENCHMARK(BM_MemcpyOfTheRtf)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!RunInterleaved(argc, argv, reporter)) return 1;
  PrintCopyHeading();
  PrintCopyRows(reporter, "RtfToPlainText", "BM_RtfToPlainText", "BM_MemcpyOfTheRtf",
            static_cast<double>(Rtf().size()));
  benchmark::Shutdown();
  return 0;
}
