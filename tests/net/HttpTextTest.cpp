#include "net/HttpText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace net {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

TEST(Base64Encode, Rfc4648Vectors) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // The last two letters of the alphabet and high bytes.
      {"\xFB\xFF"s, "+/8="},
      {"\x00\x00\x00"s, "AAAA"},
      {"\xFF\xFF\xFF"s, "////"},
      {"tester:s3cret", "dGVzdGVyOnMzY3JldA=="},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(Base64Encode(row.in), row.out);
  }
  // Long input: no line breaks.
  EXPECT_EQ(Base64Encode(std::string(300, '\0')), std::string(400, 'A'));
}

TEST(SplitHeaderLines, EveryLineEnd) {
  const struct {
    std::string in;
    Lines out;
  } rows[] = {
      {"", {}},
      {"A", {"A"}},
      {"A\r\nB\r\n\r\n", {"A", "B", ""}},
      {"A\nB\rC\r\nD", {"A", "B", "C", "D"}},
      {"A\n\r", {"A", ""}},  // LF then a lone CR: two line ends
      {"\r\n", {""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.in));
    EXPECT_EQ(SplitHeaderLines(row.in), row.out);
  }
}

TEST(HTTPStatusText, EverythingAfterTheFirstBlank) {
  const struct {
    Lines in;
    std::string out;
  } rows[] = {
      {{}, ""},
      {{"HTTP/1.0 200 OK"}, "200 OK"},
      {{"HTTP/1.1 200 Connection established", "Server: x"}, "200 Connection established"},
      {{"HTTP/1.0  404  Not Found"}, " 404  Not Found"},
      {{"HTTP/1.0"}, ""},
      {{"HTTP/1.0 "}, ""},
      {{"", "HTTP/1.0 200 OK"}, ""},  // only the first line counts
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.in));
    EXPECT_EQ(HTTPStatusText(row.in), row.out);
  }
}

TEST(HTTPContentLength, ExactNameThenNumber) {
  const struct {
    Lines in;
    std::uint32_t out;
  } rows[] = {
      {{}, 0},
      {{"HTTP/1.0 200 OK", "Content-Length: 5"}, 5},
      {{"HTTP/1.0 200 OK", "Content-Length:    1234"}, 1234},
      {{"Content-Length: 4294967295"}, 0xFFFFFFFF},
      {{"Content-Length: 99999999999"}, 0xFFFFFFFF},  // refused later as too long
      {{"Content-Length: 12abc"}, 12},
      {{"Content-Length: abc"}, 0},
      {{"Content-Length: -5"}, 0},
      {{"Content-Length: "}, 0},
      // Letter case and spacing as written, or the line is not the length.
      {{"content-length: 5"}, 0},
      {{"CONTENT-LENGTH: 5"}, 0},
      {{"Content-Length:5"}, 0},
      {{" Content-Length: 5"}, 0},
      // The first matching line wins.
      {{"Content-Length: 7", "Content-Length: 9"}, 7},
      {{"content-length: 7", "Content-Length: 9"}, 9},
      // At most 255 characters after the name are looked at.
      {{"Content-Length: " + std::string(254, ' ') + "8"}, 8},
      {{"Content-Length: " + std::string(255, ' ') + "8"}, 0},
      {{"Content-Length: " + std::string(253, ' ') + "123"}, 12},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.in));
    EXPECT_EQ(HTTPContentLength(row.in), row.out);
  }
}

TEST(IPToStr, DottedFromNetworkOrder) {
  const char* rows[] = {"127.0.0.1", "192.0.2.7", "0.0.0.0", "255.255.255.255", "10.200.3.40"};
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IPToStr(::inet_addr(text)), text);
  }
}

TEST(AnsiLowerCase, LatinAndCyrillicOfTheSystemPage) {
  // Windows-1251 bytes: "ABCZ АБВЯ ЁЂЃЉЊЌЋЏЎЈҐЄЇІЅ abc ё µ" and its lower
  // case, from an independent code-page library.
  const std::string upper =
      "\x41\x42\x43\x5a\x20\xc0\xc1\xc2\xdf\x20\xa8\x80\x81\x8a\x8c\x8d\x8e\x8f\xa1\xa3\xa5\xaa"
      "\xaf\xb2\xbd\x20\x61\x62\x63\x20\xb8\x20\xb5"s;
  const std::string lower =
      "\x61\x62\x63\x7a\x20\xe0\xe1\xe2\xff\x20\xb8\x90\x83\x9a\x9c\x9d\x9e\x9f\xa2\xbc\xb4\xba"
      "\xbf\xb3\xbe\x20\x61\x62\x63\x20\xb8\x20\xb5"s;
  EXPECT_EQ(AnsiLowerCase(upper), lower);
  EXPECT_EQ(AnsiLowerCase("200 Connection Established"), "200 connection established");
}

}  // namespace
}  // namespace net
