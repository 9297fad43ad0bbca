// The directory's information about a user, asked for with meta requests
// 0x04B2 (full) and 0x04BA (short) of family 0x0015: the replies' fields as
// golden bytes, with the profile's texts where the server knows them.
#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IcqEnvelope.h"
#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

const server::Profile kBobsProfile{"Bobby", "Bob", "Builder", "bob@example.org"};

// An empty LNTS: length 1 (the zero byte), the zero byte.
std::string Empty(int count) {
  std::string texts;
  for (int i = 0; i < count; ++i) texts += Hex("01 00 00");
  return texts;
}

// The seven replies of a full-information request for a known user.
std::vector<std::string> FullInfo(const server::Profile& profile) {
  return {
      // general: four profile texts, seven empty ones, country, time zone,
      // publish-e-mail flag
      Hex("C8 00 0A") + Lnts(profile.nick) + Lnts(profile.first) + Lnts(profile.last) +
          Lnts(profile.email) + Empty(7) + Hex("00 00  00  00"),
      // more: age, gender, home page, birth year, month, day, three languages
      Hex("DC 00 0A  00 00  00") + Empty(1) + Hex("00 00  00  00  00 00 00"),
      Hex("EB 00 0A  00"),
      // work: six texts, country, three texts, occupation, home page
      Hex("D2 00 0A") + Empty(6) + Hex("00 00") + Empty(3) + Hex("00 00") + Empty(1),
      Hex("E6 00 0A") + Empty(1),
      Hex("F0 00 0A  00"),
      Hex("FA 00 0A  00  00"),
  };
}

class MetaInfoTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    server_.setProfile(kBob, kBobsProfile);
    ann_ = goOnline(kAnn, {});
    ASSERT_TRUE(ann_);
  }

  // Ann asks; the replies' data, each checked to echo the request and to
  // say whether more follow.
  std::vector<std::string> ask(std::uint16_t subtype, std::uint32_t target, std::size_t replies) {
    const std::uint16_t seq = ++seq_;
    EXPECT_TRUE(ann_->sendFlap(
        2,
        SnacData(0x0015, 0x0002,
                 IcqRequestBody(kAnn, 0x07D0, seq, MetaRequestData(subtype, target)), 0x00010002)));
    std::vector<std::string> data;
    for (std::size_t i = 0; i < replies; ++i) {
      const std::optional<IcqReply> reply = ReadIcqReply(ann_->readFlap());
      if (!reply) return data;
      EXPECT_EQ(reply->flags, i + 1 < replies ? 0x0001 : 0x0000) << "reply " << i;
      EXPECT_EQ(reply->reqId, 0x00010002u);
      EXPECT_EQ(reply->uin, kAnn);
      EXPECT_EQ(reply->type, 0x07DA);
      EXPECT_EQ(reply->seq, seq);
      data.push_back(reply->data);
    }
    return data;
  }

  std::unique_ptr<TestClient> ann_;
  std::uint16_t seq_ = 0;
};

TEST_F(MetaInfoTest, FullInformationIsSevenRepliesForAKnownUser) {
  EXPECT_EQ(ask(0x04B2, kBob, 7), FullInfo(kBobsProfile));
  // An account without a profile: the same replies with empty texts.
  EXPECT_EQ(ask(0x04B2, kCid, 7), FullInfo({}));
  // Ann may ask about herself.
  EXPECT_EQ(ask(0x04B2, kAnn, 7), FullInfo({}));
}

TEST_F(MetaInfoTest, UnknownUsersGetOneFailedReply) {
  EXPECT_EQ(ask(0x04B2, 5555, 1), std::vector<std::string>{Hex("C8 00 14")});
  EXPECT_EQ(ask(0x04BA, 5555, 1), std::vector<std::string>{Hex("04 01 14")});

  // A profile set before its account is shown once the account exists.
  const server::Profile profile{"Eve", "", "", "eve@example.org"};
  server_.setProfile(5555, profile);
  EXPECT_EQ(ask(0x04BA, 5555, 1), std::vector<std::string>{Hex("04 01 14")});
  server_.addAccount(5555, "pw");
  EXPECT_EQ(ask(0x04B2, 5555, 7), FullInfo(profile));
}

TEST_F(MetaInfoTest, ShortInformationIsTheFourTextsAndNoAuthorisation) {
  EXPECT_EQ(ask(0x04BA, kBob, 1),
            std::vector<std::string>{Hex("04 01 0A") + Lnts("Bobby") + Lnts("Bob") +
                                     Lnts("Builder") + Lnts("bob@example.org") + Hex("01")});
  EXPECT_EQ(ask(0x04BA, kCid, 1), std::vector<std::string>{Hex("04 01 0A") + Empty(4) + Hex("01")});
}

TEST_F(MetaInfoTest, LongProfileTextsAreCutToFitOneFlap) {
  const server::Profile huge{std::string(9000, 'n'), std::string(9000, 'f'), std::string(9000, 'l'),
                             std::string(70000, 'e')};
  server_.setProfile(kCid, huge);
  for (const std::uint16_t subtype : {0x04B2, 0x04BA}) {
    SCOPED_TRACE(subtype);
    const std::vector<std::string> replies = ask(subtype, kCid, subtype == 0x04B2 ? 7 : 1);
    ASSERT_FALSE(replies.empty());
    // The whole SNAC within the FLAP's 8,192 bytes: header, envelope, data.
    EXPECT_LE(10u + 4u + 10u + replies[0].size(), 8192u);
    // Each text is a whole LNTS holding the start of its value.
    std::size_t at = 3;
    for (const std::string* value : {&huge.nick, &huge.first, &huge.last, &huge.email}) {
      const std::size_t length = ReadLe16(replies[0], at);
      ASSERT_GE(length, 2u) << "a text cut to nothing";
      ASSERT_LE(at + 2 + length, replies[0].size());
      EXPECT_EQ(replies[0].substr(at + 2, length - 1), value->substr(0, length - 1));
      EXPECT_EQ(replies[0][at + 2 + length - 1], '\0');
      at += 2 + length;
    }
  }
}

}  // namespace
}  // namespace servertest
