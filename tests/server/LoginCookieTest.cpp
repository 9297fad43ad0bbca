// The login cookies as an attacker meets them: unrelated between servers
// and between logins however the server was seeded, good for one main
// connection only, and refused once 30 seconds have passed since the login
// server handed them out.
#include "server/SessionRegistry.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/LocalServer.h"

#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every 8-byte window of every cookie, with the cookie it came from; a
// window met in two places means the two share bytes no chance would give
// (2^-64 a pair).
std::size_t SharedWindows(const std::vector<std::string>& cookies) {
  std::set<std::string> seen;
  std::size_t shared = 0;
  for (const std::string& cookie : cookies) {
    std::set<std::string> own;
    for (std::size_t i = 0; i + 8 <= cookie.size(); ++i) own.insert(cookie.substr(i, 8));
    for (const std::string& window : own) {
      if (!seen.insert(window).second) ++shared;
    }
  }
  return shared;
}

// Pearson's chi-square of the byte values against a uniform spread. With
// 255 degrees of freedom its mean is 255 and its deviation about 22.6, so
// 400 is 6.4 deviations out: a fault, not bad luck.
double ChiSquare(const std::vector<std::string>& cookies) {
  std::array<double, 256> counts{};
  double total = 0;
  for (const std::string& cookie : cookies) {
    for (const char c : cookie) {
      ++counts[static_cast<std::uint8_t>(c)];
      ++total;
    }
  }
  const double expected = total / 256;
  double sum = 0;
  for (const double count : counts) sum += (count - expected) * (count - expected) / expected;
  return sum;
}

TEST(LoginCookieSeedTest, RegistriesSeededAlikeHandOutUnrelatedCookies) {
  // Two servers started in the same second, seeded from the time, say:
  // their seeds agree, their cookies must not.
  server::SessionRegistry first(7);
  server::SessionRegistry second(7);
  std::vector<std::string> cookies;
  for (int i = 0; i < 8; ++i) {
    cookies.push_back(first.issueCookie(1001));
    cookies.push_back(second.issueCookie(1001));
  }
  EXPECT_TRUE(cookies[0] != cookies[1]) << "the same seed, the same cookie";
  EXPECT_EQ(SharedWindows(cookies), 0u);
}

using Offset = std::atomic<Clock::duration>;

class LoginCookieTest : public ServerTest {
 protected:
  LoginCookieTest() : LoginCookieTest(std::make_shared<Offset>(Clock::duration::zero())) {}

  // The main server's answer to the cookie: SNAC(1,3) for a good one, an
  // empty channel-4 packet and the end of the connection otherwise.
  bool accepted(const std::string& cookie) {
    auto client = connect();
    if (!client) return false;
    client->sendFlap(1, CookieData(cookie));
    const std::optional<Flap> answer = client->readFlap();
    if (!answer) return false;
    if (answer->isSnac(0x0001, 0x0003)) return true;
    EXPECT_EQ(answer->channel(), 4);
    EXPECT_EQ(answer->data(), "");
    EXPECT_TRUE(client->expectClosed());
    return false;
  }

  // How far the test has moved the server's clock on.
  std::shared_ptr<Offset> ahead_;

 private:
  explicit LoginCookieTest(std::shared_ptr<Offset> ahead)
      : ServerTest(WithClock(ahead)), ahead_(std::move(ahead)) {}

  static server::ServerOptions WithClock(const std::shared_ptr<Offset>& ahead) {
    server::ServerOptions options;
    // Stands still unless the test moves it, however slow the build.
    options.clock = [ahead, start = Clock::now()] { return start + ahead->load(); };
    return options;
  }
};

TEST_F(LoginCookieTest, CookiesOfManyLoginsOnTwoServersShareNothing) {
  server::LocalServer other;
  const std::uint16_t otherPort = other.start();
  ASSERT_NE(otherPort, 0) << other.error();
  other.addAccount(kAnn, PasswordOf(kAnn));

  std::vector<std::string> cookies;
  for (int i = 0; i < 64; ++i) {
    const std::optional<Redirect> here = login(kAnn);
    ASSERT_TRUE(here);
    cookies.push_back(here->cookie);

    TestClient there(otherPort);
    ASSERT_TRUE(there.readFlap());
    there.sendFlap(1, LoginRequestData(std::to_string(kAnn), PasswordOf(kAnn)));
    const std::optional<Flap> reply = there.readFlap();
    ASSERT_TRUE(reply);
    const auto tlvs = Tlvs(reply->data());
    ASSERT_EQ(tlvs.size(), 3u);
    ASSERT_EQ(tlvs[2].second.size(), 256u);
    cookies.push_back(tlvs[2].second);
  }
  EXPECT_EQ(SharedWindows(cookies), 0u);
  EXPECT_LT(ChiSquare(cookies), 400.0);
}

TEST_F(LoginCookieTest, ACookieExpiresThirtySecondsAfterTheLogin) {
  const std::optional<Redirect> early = login(kAnn);
  const std::optional<Redirect> late = login(kBob);
  ASSERT_TRUE(early && late);

  ahead_->store(29'999ms);
  EXPECT_TRUE(accepted(early->cookie)) << "refused before its time";
  ahead_->store(30s);
  EXPECT_FALSE(accepted(late->cookie)) << "accepted once 30 s had passed";
  EXPECT_FALSE(server_.isOnline(kBob));

  // A new login gets a new cookie that counts from its own issue.
  const std::optional<Redirect> again = login(kBob);
  ASSERT_TRUE(again);
  ahead_->store(59s);
  EXPECT_TRUE(accepted(again->cookie));
}

}  // namespace
}  // namespace servertest
