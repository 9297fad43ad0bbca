// The rate classes a server announces in SNAC(1,0x07) and enforces: each
// class's window and levels, and which SNACs belong to it. A table comes
// from one of the presets or from a file of the administrator's.
//
// Presets:
//   "original"    five classes with the levels that ICQ servers announced;
//                 the client's send-message SNAC(4,0x06) in class 3, the
//                 other SNACs a client sends in class 1.
//   "original/N"  the same with every level (not the windows) divided by N,
//                 so that a burst is limited and recovers N times sooner.
//   "off"         one class that is announced but never enforced.
//
// The file: one declaration a line, numbers in decimal or 0x-hex, fields
// separated by blanks; blank lines and lines starting with '#' are skipped.
//
//   class ID WINDOW CLEAR ALERT LIMIT DISCONNECT MAX
//   snac ID FAMILY SUBTYPE
//
// Classes are announced in file order; a SNAC no "snac" line lists counts
// in the first class. A snac line names a class declared above it.
//
// Thread-safe: values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct SnacId {
  std::uint16_t family = 0;
  std::uint16_t subtype = 0;

  bool operator==(const SnacId&) const = default;
};

struct RateClass {
  std::uint16_t id = 0;
  // Levels are averages over this many SNACs.
  std::uint32_t window = 1;
  // disconnect <= limit <= alert <= clear <= max.
  std::uint32_t clear = 0;
  std::uint32_t alert = 0;
  std::uint32_t limit = 0;
  std::uint32_t disconnect = 0;
  std::uint32_t max = 0;
  std::vector<SnacId> members;

  bool operator==(const RateClass&) const = default;
};

struct RateClassTable {
  // At least one; the first takes every SNAC that no class lists.
  std::vector<RateClass> classes;
  // False: the classes are announced, but no SNAC is ever held back.
  bool enforced = true;

  bool operator==(const RateClassTable&) const = default;
};

RateClassTable OriginalRateClasses(std::uint32_t divisor = 1);
RateClassTable NoRateLimits();

// "original", "off" and every text that starts with "original/": these
// name presets, whatever files exist.
bool IsRatePreset(std::string_view text);
// A preset's table; false with `error` set for an unknown name or an N that
// is not a whole number of at least 1.
bool ParseRatePreset(std::string_view text, RateClassTable& table, std::string& error);

// The lines of a class file; `source` names it in errors ("SOURCE:LINE:
// ..." for a bad line). `table` is only written on success.
bool ParseRateClasses(std::string_view text, std::string_view source, RateClassTable& table,
                      std::string& error);
bool LoadRateClassesFile(const std::string& path, RateClassTable& table, std::string& error);

// The value of --rate-limits: a preset, or else the path of a class file.
bool LoadRateLimits(const std::string& text, RateClassTable& table, std::string& error);

}  // namespace server
