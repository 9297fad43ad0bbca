#include "platform/CodePage.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace platform {

namespace {

// Only the upper half differs between pages; 0x00..0x7F are ASCII in all of
// them. Bytes a page leaves undefined hold the C1 control of the same value,
// which keeps the byte <-> code point mapping one-to-one.
using HighHalf = std::array<char16_t, 128>;

constexpr HighHalf kCp1250 = {
    // 0x80
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  //
    // 0x90
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  //
    // 0xA0
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  //
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  //
    // 0xB0
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  //
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  //
    // 0xC0
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  //
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  //
    // 0xD0
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  //
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  //
    // 0xE0
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  //
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  //
    // 0xF0
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  //
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  //
};

constexpr HighHalf kCp1251 = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  //
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  //
    // 0xC0..0xFF: А..я in alphabetical order
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  //
};

constexpr HighHalf kCp1252 = {
    // 0x80
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    // 0x90
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  //
    // 0xA0..0xFF: Latin-1 as is
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  //
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  //
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  //
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  //
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  //
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  //
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  //
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  //
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  //
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  //
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  //
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  //
};

// The reverse direction runs once per received character, so each page gets
// its upper half sorted by code point at compile time and is searched in
// seven steps, without any table built at run time.
struct ReverseEntry {
  char16_t code;
  unsigned char byte;
};
using ReverseHalf = std::array<ReverseEntry, 128>;

constexpr ReverseHalf MakeReverse(const HighHalf& high) {
  ReverseHalf reverse{};
  for (std::size_t i = 0; i < high.size(); ++i) {
    reverse[i] = {high[i], static_cast<unsigned char>(0x80 + i)};
  }
  std::sort(reverse.begin(), reverse.end(),
            [](const ReverseEntry& a, const ReverseEntry& b) { return a.code < b.code; });
  return reverse;
}

constexpr bool IsOneToOne(const ReverseHalf& reverse) {
  for (std::size_t i = 0; i < reverse.size(); ++i) {
    if (reverse[i].code < 0x80) return false;  // would shadow an ASCII byte
    if (i > 0 && reverse[i - 1].code == reverse[i].code) return false;
  }
  return true;
}

struct Page {
  const HighHalf& high;
  ReverseHalf reverse;
};

constexpr Page kPage1250{kCp1250, MakeReverse(kCp1250)};
constexpr Page kPage1251{kCp1251, MakeReverse(kCp1251)};
constexpr Page kPage1252{kCp1252, MakeReverse(kCp1252)};

static_assert(IsOneToOne(kPage1250.reverse), "Windows-1250 must map one byte per code point");
static_assert(IsOneToOne(kPage1251.reverse), "Windows-1251 must map one byte per code point");
static_assert(IsOneToOne(kPage1252.reverse), "Windows-1252 must map one byte per code point");

// A CodePage value is only ever one of the three enumerators unless someone
// casts a number into it; such a value gets the system page rather than an
// out-of-range read.
const Page& PageOf(CodePage page) {
  switch (page) {
    case CodePage::Cp1250:
      return kPage1250;
    case CodePage::Cp1252:
      return kPage1252;
    case CodePage::Cp1251:
      break;
  }
  return kPage1251;
}

char32_t ByteToUnicode(const Page& page, unsigned char byte) {
  if (byte < 0x80) return byte;
  return page.high[byte - 0x80u];
}

char UnicodeToByte(const Page& page, char32_t code) {
  if (code < 0x80) return static_cast<char>(code);
  const auto& reverse = page.reverse;
  const auto it = std::lower_bound(
      reverse.begin(), reverse.end(), code,
      [](const ReverseEntry& entry, char32_t value) { return entry.code < value; });
  if (it == reverse.end() || it->code != code) return '?';
  return static_cast<char>(it->byte);
}

}  // namespace

char32_t ToUnicode(CodePage page, unsigned char byte) {
  return ByteToUnicode(PageOf(page), byte);
}

char FromUnicode(CodePage page, char32_t code) {
  // The basic Cyrillic letters make up most robot traffic, and 1251 keeps
  // them in Unicode order: skip the search for them.
  if (page == CodePage::Cp1251 && code >= 0x0410 && code <= 0x044F) {
    return static_cast<char>(0xC0 + (code - 0x0410));
  }
  return UnicodeToByte(PageOf(page), code);
}

void AppendUtf8(std::string& out, char32_t code) {
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::string ToUtf8(std::string_view text, CodePage page) {
  const Page& table = PageOf(page);
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      AppendUtf8(out, ByteToUnicode(table, byte));
    }
  }
  return out;
}

std::string FromUtf8(std::string_view utf8, CodePage page) {
  const Page& table = PageOf(page);
  std::string out;
  out.reserve(utf8.size());
  const std::size_t size = utf8.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Well-formed sequences after Unicode's table 3-7: the first
    // continuation byte's range depends on the lead byte, which is what
    // rules out overlong forms, surrogates and code points past U+10FFFF.
    std::size_t trail = 0;
    char32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      code = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      code = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A continuation byte without a lead, C0, C1 or F5..FF: never part of
      // a well-formed sequence, so it is a subpart of its own.
      out.push_back('?');
      ++i;
      continue;
    }
    ++i;
    bool complete = true;
    for (std::size_t k = 0; k < trail; ++k) {
      const auto next = i < size ? static_cast<unsigned char>(utf8[i]) : 0u;
      if (i >= size || next < low || next > high) {
        // The bytes taken so far are one maximal ill-formed subpart; the
        // byte that broke it starts the next sequence.
        complete = false;
        break;
      }
      code = (code << 6) | (next & 0x3Fu);
      low = 0x80;
      high = 0xBF;
      ++i;
    }
    out.push_back(complete ? UnicodeToByte(table, code) : '?');
  }
  return out;
}

}  // namespace platform
