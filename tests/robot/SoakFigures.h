// The soak's figures, summed up from the room once the run is over: what the
// guests sent and what reached them, the faults, the robot's pace, and the
// memory and queue samples from the end of the warm-up on. Printed as
// "[soak]" lines for scripts/soak.sh and the docs.
//
// Main thread only (it reads the room).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "SoakGuest.h"
#include "SoakRoom.h"
#include "SoakSettings.h"

namespace app::testing::soak {

struct DeliveryFigures {
  SoakGuest::Counts sent;          // by all guests
  std::size_t expectedCopies = 0;  // every line once to each of the others
  std::size_t copies = 0;          // received in order, each once
  int lists = 0;
  int helps = 0;
  int renames = 0;  // announcements received, by every guest
  int duplicates = 0;
  int disorders = 0;
  int echoes = 0;
  int mangled = 0;
  int strays = 0;
  std::vector<std::string> faultSamples;

  int Faults() const { return duplicates + disorders + echoes + mangled + strays; }
};

DeliveryFigures SumUpDelivery(const SoakRoom& room);

struct MemoryFigures {
  bool warmedUp = false;  // the chat lasted past its warm-up
  Sample warm;            // the first sample after the warm-up
  Sample peak;            // each field's largest value from `warm` to the chat's end
  std::size_t outboxPeakBeforeWarm = 0;
  double heapTrend = 0;  // bytes a second from `warm` to the chat's end, least squares
  bool alwaysOnline = false;
};

MemoryFigures SumUpMemory(const SoakRoom& room, std::chrono::seconds warmUp);

void PrintFigures(const SoakRoom& room, const SoakSettings& settings,
                  const DeliveryFigures& delivery, const MemoryFigures& memory);

}  // namespace app::testing::soak
