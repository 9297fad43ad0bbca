// Authorisation between users (family 0x0013): a request SNAC(0x13,0x18)
// reaches the user asked as SNAC(0x13,0x19), an answer SNAC(0x13,0x1A) the
// user who asked as SNAC(0x13,0x1B), each naming the UIN of the session
// that sent it, with the reason's bytes unchanged; nothing is kept for a
// user who is not online.
#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

const std::string kBlock = Hex("00 06 00 01 00 02 00 02");

std::string WordText(const std::string& text) {
  return U16(static_cast<std::uint16_t>(text.size())) + text;
}

class AuthorisationTest : public LoggedServerTest {
 protected:
  void SetUp() override {
    LoggedServerTest::SetUp();
    ann_ = goOnline(kAnn, {});
    ASSERT_TRUE(ann_);
    bob_ = goOnline(kBob, {});
    ASSERT_TRUE(bob_);
  }

  // The next FLAP is SNAC(0x13, subtype) with flag 0x8000 and request id 0;
  // its body.
  static std::optional<std::string> relayed(TestClient& client, std::uint16_t subtype) {
    const std::optional<Flap> flap = client.expectSnac(0x0013, subtype);
    if (!flap) return std::nullopt;
    EXPECT_EQ(flap->flags(), 0x8000);
    EXPECT_EQ(flap->reqId(), 0u);
    EXPECT_LE(flap->data().size(), 8192u);
    return std::string(flap->body());
  }

  // The next FLAP is the marker, so nothing came before it.
  void expectNothingBeforeMarker(std::uint32_t uin, TestClient& client) {
    ASSERT_TRUE(server_.inject(uin, 5, "marker"));
    const std::optional<Flap> next = client.readFlap();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->channel(), 5) << "something reached " << uin;
  }

  std::unique_ptr<TestClient> ann_;
  std::unique_ptr<TestClient> bob_;
};

TEST_F(AuthorisationTest, RequestsAndAnswersReachTheUserNamedWithTheSendersUin) {
  auto cid = goOnline(kCid, {});
  ASSERT_TRUE(cid);
  // Bytes a text codec would change: a zero, 0xFF, UTF-8 and Windows-1251.
  const std::string reason = std::string("Add me\0\xFF ", 9) + "\xD0\x96\xC6";
  struct Row {
    const char* name;
    std::uint32_t from;
    std::uint32_t to;
    std::uint16_t subtype;
    std::string body;
    std::string expected;  // the body relayed
  };
  const std::string requestFromAnn = kBlock + ByteText("1001") + WordText(reason) + U16(0);
  const std::string grantedByAnn = kBlock + ByteText("1001") + Hex("01") + WordText(reason);
  const Row rows[] = {
      {"request", kAnn, kBob, 0x0018, ByteText("1002") + WordText(reason) + U16(0), requestFromAnn},
      {"request without the closing zero", kAnn, kBob, 0x0018, ByteText("1002") + WordText(reason),
       requestFromAnn},
      {"request with half the closing zero", kAnn, kBob, 0x0018,
       ByteText("1002") + WordText(reason) + Hex("00"), requestFromAnn},
      {"request with bytes after the closing zero", kAnn, kBob, 0x0018,
       ByteText("1002") + WordText(reason) + U16(0) + "1003", requestFromAnn},
      {"request naming the target with leading zeros", kAnn, kBob, 0x0018,
       ByteText("0001002") + WordText(reason) + U16(0), requestFromAnn},
      {"request without a reason", kAnn, kBob, 0x0018, ByteText("1002") + U16(0) + U16(0),
       kBlock + ByteText("1001") + U16(0) + U16(0)},
      {"request from another user", kCid, kBob, 0x0018, ByteText("1002") + WordText("hi") + U16(0),
       kBlock + ByteText("1003") + WordText("hi") + U16(0)},
      {"request to oneself", kAnn, kAnn, 0x0018, ByteText("1001") + WordText(reason) + U16(0),
       requestFromAnn},
      {"granted", kAnn, kBob, 0x001A, ByteText("1002") + Hex("01") + WordText(reason) + U16(0),
       grantedByAnn},
      {"granted without the closing zero", kAnn, kBob, 0x001A,
       ByteText("1002") + Hex("01") + WordText(reason), grantedByAnn},
      {"refused", kBob, kAnn, 0x001A, ByteText("1001") + Hex("00") + WordText("no") + U16(0),
       kBlock + ByteText("1002") + Hex("00") + WordText("no")},
      {"an answer byte of neither kind", kCid, kAnn, 0x001A,
       ByteText("1001") + Hex("7F") + U16(0) + U16(0),
       kBlock + ByteText("1003") + Hex("7F") + U16(0)},
      {"answer to oneself", kBob, kBob, 0x001A, ByteText("1002") + Hex("01") + U16(0),
       kBlock + ByteText("1002") + Hex("01") + U16(0)},
  };
  const auto clientOf = [&](std::uint32_t uin) -> TestClient& {
    return uin == kAnn ? *ann_ : uin == kBob ? *bob_ : *cid;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(clientOf(row.from).sendSnac(0x0013, row.subtype, row.body));
    EXPECT_EQ(relayed(clientOf(row.to), static_cast<std::uint16_t>(row.subtype + 1)), row.expected);
  }
  // Nothing went anywhere else, nor back to a sender.
  expectNothingBeforeMarker(kAnn, *ann_);
  expectNothingBeforeMarker(kBob, *bob_);
  expectNothingBeforeMarker(kCid, *cid);
  EXPECT_EQ(log_->count("authorisation"), 0u);
}

TEST_F(AuthorisationTest, NothingIsSentOrKeptForAUserWhoIsNotOnline) {
  // Cid is in the handshake: not online until client ready.
  const std::optional<Redirect> redirect = login(kCid);
  ASSERT_TRUE(redirect);
  auto cid = handshake(redirect->cookie);
  ASSERT_TRUE(cid);

  ASSERT_TRUE(ann_->sendSnac(0x0013, 0x0018, ByteText("1003") + WordText("please") + U16(0)));
  ASSERT_TRUE(bob_->sendSnac(0x0013, 0x001A, ByteText("1003") + Hex("01") + U16(0) + U16(0)));
  ASSERT_TRUE(ann_->sendSnac(0x0013, 0x0018, ByteText("5555") + WordText("please") + U16(0)));
  EXPECT_TRUE(log_->waitFor("authorisation request 1001 -> 1003 dropped: recipient not logged on"));
  EXPECT_TRUE(log_->waitFor("authorisation reply 1002 -> 1003 dropped: recipient not logged on"));
  EXPECT_TRUE(log_->waitFor("authorisation request 1001 -> 5555 dropped: recipient not logged on"));

  complete(*cid, {}, 0, DcBlock(kCid));
  ASSERT_TRUE(server_.waitOnline(kCid));
  expectNothingBeforeMarker(kCid, *cid);
  expectNothingBeforeMarker(kAnn, *ann_);
  expectNothingBeforeMarker(kBob, *bob_);
}

// The largest SNACs a client may send: their reasons are cut to what one
// FLAP holds once the sender's UIN and the leading block are in, and not a
// byte more.
TEST_F(AuthorisationTest, ReasonsAreCutOnlyWhereTheRelayWouldOverrunTheFlap) {
  struct Row {
    const char* name;
    std::uint16_t subtype;
    std::size_t reasonSize;
    std::size_t relayedSize;  // 8192 - 10 - 8 - 5 - 2 (- 2 zero | - 1 answer)
  };
  const Row rows[] = {
      {"request, largest a client can send", 0x0018, 8192 - 10 - 5 - 2 - 2, 8165},
      {"request that just fits", 0x0018, 8165, 8165},
      {"request one byte shorter", 0x0018, 8164, 8164},
      {"answer, largest a client can send", 0x001A, 8192 - 10 - 5 - 1 - 2 - 2, 8166},
      {"answer that just fits", 0x001A, 8166, 8166},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string reason;
    for (std::size_t i = 0; i < row.reasonSize; ++i) reason += static_cast<char>('a' + i % 26);
    const bool request = row.subtype == 0x0018;
    const std::string answer = request ? "" : Hex("01");
    ASSERT_TRUE(
        ann_->sendSnac(0x0013, row.subtype, ByteText("1002") + answer + WordText(reason) + U16(0)));
    const std::string kept = reason.substr(0, row.relayedSize);
    EXPECT_EQ(relayed(*bob_, static_cast<std::uint16_t>(row.subtype + 1)),
              kBlock + ByteText("1001") + answer + WordText(kept) + (request ? U16(0) : ""));
  }
}

}  // namespace
}  // namespace servertest
