#include "icq/Conversions.h"

#include <array>
#include <cmath>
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

namespace {

// 1899-12-30, the day a date-time value counts from, as days since
// 0000-03-01 (DaysFromCivil's origin).
constexpr std::int64_t kDateTimeEpoch = 693899;

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days since 0000-03-01 of the proleptic Gregorian calendar; years that
// start in March put the leap day last.
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = y / 400;  // years from 1 on: never negative
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra;
}

}  // namespace

std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour, int minute,
                                        int second) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return std::nullopt;
  }
  const auto days = static_cast<double>(DaysFromCivil(year, month, day) - kDateTimeEpoch);
  return days + (hour * 3600.0 + minute * 60.0 + second) / kSecondsPerDay;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // Values outside years 1 to 9999 (or not a number) keep to that range.
  constexpr double kFirst = -693593.0;  // 0001-01-01
  constexpr double kLast = 2958465.0;   // 9999-12-31
  if (!(value >= kFirst)) value = kFirst;
  if (value >= kLast + 1) value = kLast;
  // Whole seconds first, so that 10:04:59.9999 reads as 10:05:00.
  const auto seconds = static_cast<std::int64_t>(std::llround(value * kSecondsPerDay));
  std::int64_t days = seconds / 86400;
  std::int64_t ofDay = seconds % 86400;
  if (ofDay < 0) {
    ofDay += 86400;
    --days;
  }
  // Back from days since 0000-03-01 (the inverse of DaysFromCivil).
  const std::int64_t z = days + kDateTimeEpoch;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  TDateTimeParts parts;
  parts.Day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  parts.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  parts.Year = static_cast<int>(yearOfEra + era * 400 + (parts.Month <= 2 ? 1 : 0));
  parts.Hour = static_cast<int>(ofDay / 3600);
  parts.Minute = static_cast<int>(ofDay / 60 % 60);
  parts.Second = static_cast<int>(ofDay % 60);
  return parts;
}

}  // namespace icq
