#include "server/FlapFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestClient.h"

namespace servertest {
namespace {

using server::FlapFramer;

TEST(FlapFramerTest, SplitAnywhereGivesTheSameFlaps) {
  const std::vector<std::string> flaps = {
      Hex("2A 01 00 01 00 04 00 00 00 01"),
      Hex("2A 05 00 02 00 00"),  // no data: complete with its header
      Hex("2A 02 00 03 00 0A 00 01 00 17 00 00 00 00 00 00"),
  };
  std::string stream;
  for (const std::string& flap : flaps) stream += flap;

  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    for (std::size_t second = cut; second <= stream.size(); ++second) {
      SCOPED_TRACE("cuts at " + std::to_string(cut) + " and " + std::to_string(second));
      FlapFramer framer;
      std::vector<std::string> out;
      EXPECT_EQ(framer.feed(std::string_view(stream).substr(0, cut), out), FlapFramer::Status::Ok);
      EXPECT_EQ(framer.feed(std::string_view(stream).substr(cut, second - cut), out),
                FlapFramer::Status::Ok);
      EXPECT_EQ(framer.feed(std::string_view(stream).substr(second), out), FlapFramer::Status::Ok);
      EXPECT_EQ(out, flaps);
    }
  }
}

TEST(FlapFramerTest, LengthLimitAndStartByte) {
  struct Row {
    const char* name;
    std::string bytes;
    FlapFramer::Status status;
    std::size_t flaps;
  };
  const Row rows[] = {
      {"8192 data bytes", Hex("2A 02 00 01 20 00") + std::string(8192, 'x'), FlapFramer::Status::Ok,
       1},
      // Refused on the header, before any data byte.
      {"8193 data bytes", Hex("2A 02 00 01 20 01"), FlapFramer::Status::TooLong, 0},
      {"bad start byte", Hex("2B 02 00 01 00 00"), FlapFramer::Status::BadStartByte, 0},
      {"bad start after a good FLAP", Hex("2A 05 00 01 00 00 00 05"),
       FlapFramer::Status::BadStartByte, 1},
      {"too long after a good FLAP", Hex("2A 05 00 01 00 00 2A 02 00 02 FF FF"),
       FlapFramer::Status::TooLong, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlapFramer framer;
    std::vector<std::string> out;
    EXPECT_EQ(framer.feed(row.bytes, out), row.status);
    EXPECT_EQ(out.size(), row.flaps);
    // Broken for good: good bytes afterwards change nothing.
    EXPECT_EQ(framer.feed(Hex("2A 05 00 09 00 00"), out), row.status);
    EXPECT_EQ(out.size(), row.status == FlapFramer::Status::Ok ? row.flaps + 1 : row.flaps);
  }
}

}  // namespace
}  // namespace servertest
