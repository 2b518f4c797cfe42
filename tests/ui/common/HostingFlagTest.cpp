/*
 * Checks that the hosting flag reads as off after a Boolean false was written, while a missing
 * key, a value of another type and a file that is not JSON all read as on.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tests/platform/store/TemporaryFolder.hpp"
#include "ui/common/HostingFlag.hpp"

namespace varnox::ui {
namespace {

TEST(HostingFlagTest, OnlyAStoredFalseTurnsHostingOff) {
  test::TemporaryFolder temp;
  platform::DefaultsStore defaults(temp.path() / "defaults.json");
  EXPECT_TRUE(HostingFlag::read(defaults)) << "absent";
  ASSERT_TRUE(HostingFlag::write(defaults, false));
  EXPECT_FALSE(HostingFlag::read(defaults));
  ASSERT_TRUE(HostingFlag::write(defaults, true));
  EXPECT_TRUE(HostingFlag::read(defaults));
  ASSERT_TRUE(defaults.setString(HostingFlag::key, "false"));
  EXPECT_TRUE(HostingFlag::read(defaults)) << "a text is not a Boolean";
  ASSERT_TRUE(defaults.setData(HostingFlag::key, asBytes("\x00")));
  EXPECT_TRUE(HostingFlag::read(defaults)) << "data is not a Boolean";
}

TEST(HostingFlagTest, AnUnreadableStoreMeansEnabled) {
  test::TemporaryFolder temp;
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // store is made on the same path.
  std::ofstream(temp.path() / "defaults.json") << "{ not json";
  platform::DefaultsStore defaults(temp.path() / "defaults.json");
  EXPECT_TRUE(HostingFlag::read(defaults));
}

}  // namespace
}  // namespace varnox::ui
