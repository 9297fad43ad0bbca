// Small conversions shared by the protocol code: byte swapping, decimal and
// hexadecimal text, the sign-on password scrambling, the contacts-message
// text format and Unix time.
//
// Thread-safe: pure functions, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace icq {

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

constexpr std::uint16_t Swap16(std::uint16_t value) {
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

constexpr std::uint32_t Swap32(std::uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

// Unsigned decimal, "0" for zero.
std::string UIntToText(std::uint32_t value);

// The leading decimal number of `text`: leading blanks (space, tab) and one
// sign are allowed, and reading stops at the first character that is not a
// digit (0 when there is no digit). Never fails: a number beyond the 64-bit
// range saturates at INT64_MAX or INT64_MIN.
std::int64_t TextToInt(std::string_view text);

// Value of a hexadecimal text, most significant digit first. Digits a-f and
// A-F are both accepted; any other character counts as the digit 0 in its
// position. A text of more than eight digits keeps the value of its last
// eight (the result is taken modulo 2^32).
std::uint32_t HexToInt(std::string_view text);

// XORs the password in place with the sign-on table. Passwords longer than
// the 16-byte table cycle through it again (byte i uses table[i % 16]),
// which is what servers undo.
void ScramblePassword(std::string& password);

// Decodes a contacts-message text (count 0xFE uin 0xFE nick 0xFE ...) and
// appends one "uin=nick" line per complete pair with a non-empty uin and
// nick. The count field is not trusted; pairs are taken as they come.
void ParseContacts(std::string_view text, std::vector<std::string>& list);

TDateTime UnixTimeToDateTime(std::int64_t seconds);

// A calendar date and a time of day as a date-time value: the day number
// plus the fraction of the day, before 1899-12-30 as well (as
// UnixTimeToDateTime counts). Nothing when the date is not one of the
// proleptic Gregorian calendar in years 1 to 9999 or the time is not one
// of a day (hour 0-23, minute and second 0-59).
std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour, int minute,
                                        int second = 0);

struct TDateTimeParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};
// The inverse of EncodeDateTime, to the nearest second.
TDateTimeParts DecodeDateTime(TDateTime value);

}  // namespace icq
