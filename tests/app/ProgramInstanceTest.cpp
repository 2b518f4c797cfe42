/*
 * Tests how claimProgramInstance tells a first start from a later one, and which folder
 * defaultInstanceFolder picks. A claim with a channel is the running instance, one with an exit
 * code should end, and one with neither runs without the guard.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/ProgramInstance.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"

namespace varnox::app {
namespace {

TEST(ProgramInstanceTest, ASecondStartHandsItsRequestToTheFirstAndEnds) {
  test::qtCoreApplication();
  test::TemporaryFolder temp;
  std::filesystem::path folder = temp.path() / "runtime" / "varnox";
  std::vector<std::string> requests;
  InstanceClaim first =
      claimProgramInstance(folder, showWindowMessage, [&](const std::string& r) { requests.push_back(r); });
  ASSERT_TRUE(first.channel);
  EXPECT_FALSE(first.exitCode);
  EXPECT_EQ(test::modeOf(folder), 0700u);

  InstanceClaim second = claimProgramInstance(folder, showWindowMessage, {});
  EXPECT_FALSE(second.channel);
  EXPECT_EQ(second.exitCode, 0);
  // The request reaches the first claim's callback while Qt events run, so the test has to pump
  // them before it looks.
  ASSERT_TRUE(test::runQtEventsUntil([&] { return !requests.empty(); }));
  EXPECT_EQ(requests, std::vector<std::string>{"show"});
}

TEST(ProgramInstanceTest, AFolderThatCannotBeHadLetsTheProgramRunUnguarded) {
  test::TemporaryFolder temp;
  // A regular file stands where the parent folder should be, so the folder cannot be created.
  std::ofstream(temp.path() / "runtime") << "a file in the way";
  InstanceClaim claim = claimProgramInstance(temp.path() / "runtime" / "varnox", showWindowMessage, {});
  EXPECT_FALSE(claim.channel);
  EXPECT_FALSE(claim.exitCode);
}

TEST(ProgramInstanceTest, TheFolderIsTheUsersRuntimeFolder) {
  test::TemporaryFolder temp;
  setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
  EXPECT_EQ(defaultInstanceFolder(), temp.path() / "varnox");
  // A relative runtime path is passed over, and the folder falls back to the data home.
  setenv("XDG_RUNTIME_DIR", "relative/path", 1);
  setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
  EXPECT_EQ(defaultInstanceFolder(), temp.path() / "data" / "varnox" / "run");
}

}  // namespace
}  // namespace varnox::app
