// Text helpers of the proxy negotiations and the HTTP tunnel: Base64 for
// Basic authorisation, the pieces of an HTTP response header that the
// readers look at, and the dotted form of an IPv4 address.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(std::string_view text);

// The lines of a header text. A line ends at CR LF, CR or LF; the text
// after the last line end is a line of its own only when it is not empty,
// so "A\r\n\r\n" gives "A" and "".
std::vector<std::string> SplitHeaderLines(std::string_view text);

// Everything in the first line after its first blank ("200 OK" for
// "HTTP/1.0 200 OK"); empty when there are no lines or the first line has
// no blank.
std::string HTTPStatusText(const std::vector<std::string>& lines);

// The number in the first line that starts exactly with "Content-Length: "
// (this letter case, one blank); 0 when no line does. Of the text after
// that prefix at most 255 characters are examined: blanks are skipped, and
// the decimal digits that follow make the number (none gives 0; a value
// beyond 32 bits gives 0xFFFFFFFF, which every reader refuses as too long).
std::uint32_t HTTPContentLength(const std::vector<std::string>& lines);

// Dotted-decimal text of an IPv4 address held in network byte order.
std::string IPToStr(std::uint32_t address);

// Lower case in the system code page (Windows-1251): Latin and Cyrillic
// capitals become small letters; every other byte stays.
std::string AnsiLowerCase(std::string_view text);

}  // namespace net
