/*
 * Sums up a finished soak room and prints the figures. SumUpDelivery adds each guest's sent counts
 * and each listener's tally into DeliveryFigures. SumUpMemory finds the first sample at or past
 * the warm-up. From there to the chat's end sample it takes peaks and a least-squares heap slope.
 * PrintFigures reads the room and both results and writes "[soak]" lines to standard output,
 * flushing at the end.
 */
#include "SoakFigures.h"

#include <algorithm>
#include <cstdio>

namespace app::testing::soak {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// Caps the fault samples gathered across all listeners, so the first listeners' samples fill it
// first.
constexpr std::size_t kMaxFaultSamples = 10;

// Bytes a second, fitted over samples[from..to].
double HeapTrend(const std::vector<Sample>& samples, std::size_t from, std::size_t to) {
  // The slope of a least-squares line through (seconds, heap bytes), over an inclusive range. For
  // heaps of 100, 110 and 120 bytes at 0, 1 and 2 s: n=3, t=3, h=330, tt=5, th=350. That gives
  // spread 6 and numerator 60, so 10 bytes a second.
  double n = 0, t = 0, h = 0, tt = 0, th = 0;
  for (std::size_t i = from; i <= to; ++i) {
    const double x = samples[i].seconds;
    const double y = static_cast<double>(samples[i].memory.heapBytes);
    n += 1;
    t += x;
    h += y;
    tt += x * x;
    th += x * y;
  }
  // Spread is zero for a single sample or for samples that all share one time, and the trend is
  // then reported as 0.
  const double spread = n * tt - t * t;
  return spread > 0 ? (n * th - t * h) / spread : 0;
}

std::string Counters(const server::RateCounters& c) {
  return "warnings " + std::to_string(c.warnings) + ", limits " + std::to_string(c.limits) +
         ", clears " + std::to_string(c.clears) + ", dropped SNACs " +
         std::to_string(c.droppedSnacs) + ", disconnects " + std::to_string(c.disconnects);
}

void PrintMemoryRow(const char* name, const MemorySample& memory) {
  std::printf("[soak]   %-18s %8.1f %6.2f\n", name,
              static_cast<double>(memory.residentBytes) / kMiB,
              static_cast<double>(memory.heapBytes) / kMiB);
}

}  // namespace

DeliveryFigures SumUpDelivery(const SoakRoom& room) {
  DeliveryFigures figures;
  const auto& guests = room.guests();
  for (const auto& guest : guests) {
    figures.sent.lines += guest->Sent().lines;
    figures.sent.lists += guest->Sent().lists;
    figures.sent.helps += guest->Sent().helps;
    figures.sent.renames += guest->Sent().renames;
  }
  // Each listener should hear every other guest's lines, so expectedCopies adds up every sender's
  // line count once per other listener.
  for (const auto& listener : guests) {
    const SoakTally& tally = listener->tally();
    for (const auto& other : guests) {
      // This line comes before the self-skip, because a rename is announced to the whole room, its
      // sender included. This is why the test expects renames times kGuests.
      figures.renames += tally.Renames(other->index());
      if (other == listener) continue;
      figures.expectedCopies += static_cast<std::size_t>(other->Sent().lines);
      figures.copies += static_cast<std::size_t>(tally.Heard(other->index()));
    }
    figures.lists += tally.Lists();
    figures.helps += tally.Helps();
    figures.duplicates += tally.Duplicates();
    figures.disorders += tally.Disorders();
    figures.echoes += tally.Echoes();
    figures.mangled += tally.Mangled();
    figures.strays += tally.Strays();
    for (const std::string& sample : tally.FaultSamples()) {
      if (figures.faultSamples.size() < kMaxFaultSamples) figures.faultSamples.push_back(sample);
    }
  }
  return figures;
}

MemoryFigures SumUpMemory(const SoakRoom& room, std::chrono::seconds warmUp) {
  MemoryFigures figures;
  const std::vector<Sample>& samples = room.samples();
  const std::size_t end = room.chatEndSample();
  std::size_t warm = 0;
  while (warm < end && samples[warm].seconds < static_cast<double>(warmUp.count())) ++warm;
  figures.warmedUp = samples[warm].seconds >= static_cast<double>(warmUp.count());
  figures.warm = samples[warm];
  // The peak starts as the warm sample and only grows. Each field is maximised on its own, so the
  // peak may combine values from different samples.
  figures.peak = samples[warm];
  for (std::size_t i = warm; i <= end; ++i) {
    const Sample& s = samples[i];
    Sample& peak = figures.peak;
    peak.memory.residentBytes = std::max(peak.memory.residentBytes, s.memory.residentBytes);
    peak.memory.heapBytes = std::max(peak.memory.heapBytes, s.memory.heapBytes);
    peak.chatQueue = std::max(peak.chatQueue, s.chatQueue);
    peak.commandQueue = std::max(peak.commandQueue, s.commandQueue);
    peak.outboxWaiting = std::max(peak.outboxWaiting, s.outboxWaiting);
  }
  // Outbox backlog during the warm-up is kept apart from the peak after it.
  for (std::size_t i = 0; i < warm; ++i) {
    figures.outboxPeakBeforeWarm = std::max(figures.outboxPeakBeforeWarm, samples[i].outboxWaiting);
  }
  figures.heapTrend = HeapTrend(samples, warm, end);
  // Online-ness is judged over every sample, the drain's included, not just the chat.
  figures.alwaysOnline =
      std::all_of(samples.begin(), samples.end(), [](const Sample& s) { return s.online; });
  return figures;
}

void PrintFigures(const SoakRoom& room, const SoakSettings& settings,
                  const DeliveryFigures& delivery, const MemoryFigures& memory) {
  const std::vector<Sample>& samples = room.samples();
  // The first sample counts as the chat's start. The message count below is measured from it,
  // while texts are the last sample's figure as it stands.
  const Sample& chatStart = samples.front();
  const Sample& chatEnd = samples[room.chatEndSample()];
  const Sample& last = samples.back();

  std::printf(
      "[soak] %d guests, classes original/%u (the robot's steady pace: a message every "
      "%lld ms); %.1f s to log in and join, %.1f s of chat, %.1f s to drain\n",
      SoakRoom::kGuests, settings.scale, static_cast<long long>(settings.AlertInterval().count()),
      room.JoinSeconds(), room.ChatSeconds(), room.DrainSeconds());
  std::printf("[soak] guests sent: %d lines, %d /list, %d /help, %d /nick_\n", delivery.sent.lines,
              delivery.sent.lists, delivery.sent.helps, delivery.sent.renames);
  std::printf(
      "[soak] guests received: %zu of %zu line copies, %d of %d list replies, %d of %d "
      "help texts, %d of %d nick announcements\n",
      delivery.copies, delivery.expectedCopies, delivery.lists, delivery.sent.lists, delivery.helps,
      delivery.sent.helps, delivery.renames, delivery.sent.renames * SoakRoom::kGuests);
  std::printf(
      "[soak] robot took in %zu chat lines and handled %zu commands (the 30 joins "
      "included)\n",
      room.chatLog().chatLines, room.consoleLog().commandLines);
  std::printf(
      "[soak] faults: duplicates %d, out of order %d, own line back %d, mangled %d, "
      "strays %d\n",
      delivery.duplicates, delivery.disorders, delivery.echoes, delivery.mangled, delivery.strays);
  const double span = room.ChatSeconds() + room.DrainSeconds();
  const std::size_t messages = last.messages - chatStart.messages;
  // A room that sent no messages prints 0 texts a message rather than dividing by zero.
  std::printf(
      "[soak] robot sent %zu texts in %zu messages over chat and drain: %.2f messages/s, "
      "%.1f texts/s, %.1f texts a message\n",
      last.texts, messages, static_cast<double>(messages) / span,
      static_cast<double>(last.texts) / span,
      messages == 0 ? 0.0 : static_cast<double>(last.texts) / static_cast<double>(messages));

  std::printf("[soak] memory, MiB          resident   heap\n");
  PrintMemoryRow("test start", room.atStart());
  PrintMemoryRow("chat start", chatStart.memory);
  char warm[32];
  // The label holds the warm sample's time in whole seconds, for example "warmed up (12 s)", which
  // fits the 32-byte buffer.
  std::snprintf(warm, sizeof warm, "warmed up (%.0f s)", memory.warm.seconds);
  PrintMemoryRow(warm, memory.warm.memory);
  PrintMemoryRow("peak after that", memory.peak.memory);
  PrintMemoryRow("chat end", chatEnd.memory);
  PrintMemoryRow("drained", last.memory);
  std::string timeline;
  // Roughly ten timeline points. With 95 as the chat's end sample, the step is 9, so samples 0, 9,
  // …, 90 are printed. With fewer than 10 samples the step is 1 and every sample is printed.
  const std::size_t step = std::max<std::size_t>(1, room.chatEndSample() / 10);
  for (std::size_t i = 0; i <= room.chatEndSample(); i += step) {
    char point[64];
    std::snprintf(point, sizeof point, " %.0fs %.1f/%.2f", samples[i].seconds,
                  static_cast<double>(samples[i].memory.residentBytes) / kMiB,
                  static_cast<double>(samples[i].memory.heapBytes) / kMiB);
    timeline += point;
  }
  std::printf("[soak] resident/heap over the chat:%s\n", timeline.c_str());
  // The trend is in bytes a second, so times 60 and divided by 1024 gives KiB a minute.
  std::printf(
      "[soak] heap after warm-up: %+.1f KiB/min (least squares); drained %+.2f MiB against "
      "the chat's start\n",
      memory.heapTrend * 60 / 1024,
      (static_cast<double>(last.memory.heapBytes) -
       static_cast<double>(chatStart.memory.heapBytes)) /
          kMiB);
  std::printf(
      "[soak] robot's queues after warm-up, at most: chat %zu, commands %zu, outbox %zu "
      "texts (%zu before)\n",
      memory.peak.chatQueue, memory.peak.commandQueue, memory.peak.outboxWaiting,
      memory.outboxPeakBeforeWarm);

  std::printf(
      "[soak] server's rate counters: robot %s (%s of them while the guests joined); "
      "all guests %s\n",
      Counters(room.RobotCounters()).c_str(), Counters(room.JoinCounters()).c_str(),
      Counters(room.GuestCounters()).c_str());
  const CountingLog& console = room.consoleLog();
  std::printf(
      "[soak] robot online at all %zu samples: %s; console: \"slowed down\" %d, \"full "
      "speed again\" %d\n",
      samples.size(), memory.alwaysOnline ? "yes" : "no",
      console.Count("sending slowed down to keep within the server's rate limits"),
      console.Count("sending at full speed again"));
  // Every distinct console line beginning "the server" is listed with its count.
  for (const auto& [line, count] : console.own) {
    if (line.starts_with("the server"))
      std::printf("[soak] console: %dx \"%s\"\n", count, line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace app::testing::soak
