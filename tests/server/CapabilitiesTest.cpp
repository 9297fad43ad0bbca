#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

using CapabilitiesTest = ServerTest;

TEST_F(CapabilitiesTest, OnlineNotificationsCarryWhatTheUserAnnounced) {
  const std::time_t start = std::time(nullptr);
  // 33 identifiers and 5 bytes more: the first 32 are kept.
  std::string many;
  for (int i = 0; i < 33; ++i) many += std::string(15, 'c') + static_cast<char>(i);
  many += "stray";

  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);
  // Ann never announces capabilities.
  auto ann = goOnline(kAnn, {kBob, kCid}, 0, std::nullopt);
  ASSERT_TRUE(ann);
  auto cid = goOnline(kCid, {kAnn}, 0, many);
  ASSERT_TRUE(cid);

  const std::optional<Flap> bobThere = ann->readFlap();
  ASSERT_TRUE(bobThere);
  ExpectUserOnline(*bobThere, kBob, 0, start, std::time(nullptr));
  const std::optional<Flap> cidArrived = ann->readFlap();
  ASSERT_TRUE(cidArrived);
  ExpectUserOnline(*cidArrived, kCid, 0, start, std::time(nullptr), many.substr(0, 512));
  // What Cid learns of Ann is what a user without capabilities always got.
  const std::optional<Flap> annThere = cid->readFlap();
  ASSERT_TRUE(annThere);
  ExpectUserOnline(*annThere, kAnn, 0, start, std::time(nullptr), "");

  // New identifiers while online reach the watchers at once.
  const std::string unicode = Hex("09 46 13 4E 4C 7F 11 D1 82 22 44 45 53 54 00 00");
  bob->sendSnac(0x0002, 0x0004, Tlv(0x0005, unicode));
  const std::optional<Flap> bobAgain = ann->readFlap();
  ASSERT_TRUE(bobAgain);
  ExpectUserOnline(*bobAgain, kBob, 0, start, std::time(nullptr), unicode);
}

}  // namespace
}  // namespace servertest
