// The pieces of message reading that stand on their own: the texts that
// carry several fields, the plugin names, the cursor skips, and the readers
// under random input.
#include "client/MessageReading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "support/IconvOracle.h"

namespace icq {
namespace {

std::string Cp1251(std::string_view utf8) {
  return Iconv("CP1251", "UTF-8", utf8).value_or("<iconv failed>");
}

TEST(SplitWebPagerTextTest, FieldsByPosition) {
  struct Row {
    const char* what;
    std::string text;
    TWebPagerText expected;
  };
  const Row rows[] = {
      {"all fields",
       "Ann\xFE\xFE\xFE"
       "ann@example.com\xFE"
       "3\xFESender IP: 10.1.2.3\r\n\r\nHello",
       {"Ann", "ann@example.com", "10.1.2.3", "\r\nHello"}},
      {"empty", "", {"", "", "", ""}},
      // Without a separator nothing stands before it; the positions then
      // cut into the text.
      {"no separator at all", "Ann", {"", "", "", ""}},
      {"only the name", "Ann\xFE", {"Ann", "", "", ""}},
      {"no address separator, no IP, no line feed",
       "Ann\xFE\xFE\xFE"
       "mail",
       {"Ann", "", "", "mail"}},
      {"carriage return before IP:",
       "A\xFE\xFE\xFE"
       "e\xFE\r\nIP: 1.2.3.4",
       {"A", "e", "", "IP: 1.2.3.4"}},
      {"no IP: counts from position 4",
       "A\xFE\xFE\xFE"
       "e\xFE"
       "abcdefgh\r\nmsg",
       {"A", "e", "cdefgh", "msg"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TWebPagerText pager = SplitWebPagerText(row.text);
    EXPECT_EQ(pager.PSender, row.expected.PSender);
    EXPECT_EQ(pager.PEmail, row.expected.PEmail);
    EXPECT_EQ(pager.PSenderIP, row.expected.PSenderIP);
    EXPECT_EQ(pager.Msg, row.expected.Msg);
  }
}

TEST(SplitURLTextTest, AtTheFirstSeparator) {
  struct Row {
    std::string text;
    std::string description;
    std::string url;
  };
  const Row rows[] = {
      {"a\xFE"
       "b\xFE"
       "c",
       "a",
       "b\xFE"
       "c"},
      {"\xFE", "", ""},
      {"", "", ""},
      {"just.an/address", "", "just.an/address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const TURLText split = SplitURLText(row.text);
    EXPECT_EQ(split.Description, row.description);
    EXPECT_EQ(split.URL, row.url);
  }
  EXPECT_FALSE(SplitWebPageText("no separator").has_value());
  const auto cut = SplitWebPageText("d\xFE" + std::string(300, 'u'));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->Description, "d");
  EXPECT_EQ(cut->URL, std::string(255, 'u'));
}

TEST(ClassifyPluginNameTest, EnglishAndRussianAnywhereInTheName) {
  struct Row {
    std::string name;
    TPluginKind kind;
  };
  const Row rows[] = {
      {"File", TPluginKind::File},
      {"Send File", TPluginKind::File},
      {Cp1251("Файл"), TPluginKind::File},
      {"Request For Contacts", TPluginKind::ContactsRequest},
      {Cp1251("Запрос Контактов"), TPluginKind::ContactsRequest},
      {"Contacts", TPluginKind::Contacts},
      {"Send Contacts", TPluginKind::Contacts},
      {Cp1251("Контакты"), TPluginKind::Contacts},
      {"Web Page Address (URL)", TPluginKind::WebPage},
      {Cp1251("Послать Ссылку на веб-страницу"), TPluginKind::WebPage},
      // The order of the tests decides between names found together.
      {"File Request For Contacts", TPluginKind::File},
      {"Web Page Address (URL) Contacts", TPluginKind::Contacts},
      // Bytes are compared: other cases and other encodings are unknown.
      {"Profile", TPluginKind::Other},
      {"contacts", TPluginKind::Other},
      {"Контакты", TPluginKind::Other},
      {"Web Page Address", TPluginKind::Other},
      {"", TPluginKind::Other},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ClassifyPluginName(row.name), row.kind);
  }
}

TEST(SkipBytesTest, StopsAtTheEndOfTheBufferWithoutWrapping) {
  struct Row {
    std::uint16_t from;
    std::uint32_t count;
    std::uint16_t to;
  };
  const Row rows[] = {
      {0, 10, 10},     {8000, 192, 8192}, {8000, 0xFFFF, 8192}, {100, 0xFFFFFFFF, 8192},
      {8192, 5, 8192}, {8195, 5, 8195},
  };
  auto pkt = std::make_unique<TPacketBuffer>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from);
    pkt->Len = row.from;
    SkipBytes(*pkt, row.count);
    EXPECT_EQ(pkt->Len, row.to);
  }
}

TEST(MessageDataEndTest, OnePastTheLastNonZeroByte) {
  auto pkt = std::make_unique<TPacketBuffer>();
  *pkt = {};
  EXPECT_EQ(MessageDataEnd(*pkt), 0);
  pkt->Buf[0] = 1;
  pkt->Buf[57] = 0x80;
  EXPECT_EQ(MessageDataEnd(*pkt), 58);
  pkt->Buf[PKT_CAPACITY - 1] = 1;
  EXPECT_EQ(MessageDataEnd(*pkt), PKT_CAPACITY);
}

// Every reader ends on every input and leaves the cursor near the end of
// the buffer at most (the sanitizer builds watch the reads themselves).
TEST(MessageReadersTest, RandomInputEnds) {
  std::mt19937 random(7);
  auto pkt = std::make_unique<TPacketBuffer>();
  for (int k = 0; k < 3000; ++k) {
    SCOPED_TRACE(k);
    *pkt = {};
    // Short and long data, mostly small bytes so that lengths and types are
    // often plausible, sometimes the known TLV types.
    const std::size_t size = 10 + random() % (k % 8 == 0 ? PKT_CAPACITY - 10 : 400);
    for (std::size_t n = 10; n < size; ++n) {
      const std::uint32_t pick = random() % 16;
      pkt->Buf[n] = static_cast<std::uint8_t>(pick < 10   ? random() % 4
                                              : pick < 14 ? random()
                                                          : (pick == 14 ? 0x05 : 0x27));
    }
    // Half the time a channel the reader takes.
    if (k % 2 == 0)
      pkt->Buf[10 + 9] = static_cast<std::uint8_t>(k % 6 == 0 ? 1 : k % 6 == 2 ? 2 : 4);
    const std::uint16_t dataEnd = MessageDataEnd(*pkt);

    pkt->Len = SNAC_HDR_SIZE;
    TMessageHeader header;
    if (ReadMessageHeader(*pkt, dataEnd, header)) {
      const std::uint16_t after = pkt->Len;
      ReadChannel1Text(*pkt);
      EXPECT_LE(pkt->Len, PKT_CAPACITY + 8);
      pkt->Len = after;
      ReadChannel2(*pkt, dataEnd, header);
      EXPECT_LE(pkt->Len, PKT_CAPACITY + 8);
      pkt->Len = after;
      ReadChannel4(*pkt);
      EXPECT_LE(pkt->Len, PKT_CAPACITY + 8);
    }
    pkt->Len = SNAC_HDR_SIZE;
    ReadClientAck(*pkt);
    pkt->Len = SNAC_HDR_SIZE;
    ReadServerAck(*pkt);
  }
}

}  // namespace
}  // namespace icq
