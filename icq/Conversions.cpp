#include "icq/Conversions.h"

#include <array>
#include <cstddef>
#include <limits>

namespace icq {

namespace {

// The ICQ sign-on password table.
constexpr std::array<std::uint8_t, 16> kPasswordTable = {
    0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92, 0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C};

constexpr char kContactSeparator = '\xFE';

constexpr double kSecondsPerDay = 86400.0;
// 1970-01-01 counted in days from 1899-12-30.
constexpr double kUnixEpochDays = 25569.0;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::uint32_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return 0;
}

}  // namespace

std::string UIntToText(std::uint32_t value) {
  return std::to_string(value);
}

std::int64_t TextToInt(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;

  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }

  // The magnitude is gathered unsigned and capped at 2^63, the largest one
  // that a negative result can take, so a long run of digits cannot overflow.
  constexpr std::uint64_t kMaxPositive =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  constexpr std::uint64_t kCap = kMaxPositive + 1;
  std::uint64_t magnitude = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    if (magnitude > (kCap - digit) / 10) {
      magnitude = kCap;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }

  if (negative) {
    if (magnitude == kCap) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(magnitude);
}

std::uint32_t HexToInt(std::string_view text) {
  // Horner's rule in unsigned arithmetic gives the sum of digit * 16^k taken
  // modulo 2^32, without a shift that could reach the width of the type.
  std::uint32_t result = 0;
  for (char c : text) result = (result << 4) + HexDigitValue(c);
  return result;
}

void ScramblePassword(std::string& password) {
  for (std::size_t i = 0; i < password.size(); ++i) {
    password[i] = static_cast<char>(static_cast<std::uint8_t>(password[i]) ^
                                    kPasswordTable[i % kPasswordTable.size()]);
  }
}

void ParseContacts(std::string_view text, std::vector<std::string>& list) {
  const std::size_t first = text.find(kContactSeparator);
  // The leading count field needs at least two bytes after it to hold
  // anything worth decoding.
  if (first == std::string_view::npos || first + 2 >= text.size()) return;

  int separators = 0;
  std::string uin;
  std::string nick;
  for (char c : text.substr(first + 1)) {
    if (c == kContactSeparator) {
      ++separators;
    } else if (separators % 2 == 0) {
      uin.push_back(c);
    } else {
      nick.push_back(c);
    }
    if (separators == 2) {
      if (!uin.empty() && !nick.empty()) list.push_back(uin + "=" + nick);
      uin.clear();
      nick.clear();
      separators = 0;
    }
  }
}

TDateTime UnixTimeToDateTime(std::int64_t seconds) {
  return static_cast<double>(seconds) / kSecondsPerDay + kUnixEpochDays;
}

}  // namespace icq
