#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/DefaultsStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/program/ProgramRoles.hpp"
#include "tests/support/desktop/DesktopPair.hpp"
#include "tests/ui/common/Screenshots.hpp"
#include "ui/common/HostingFlag.hpp"

// The program twice, as its users run it: a host on one test desktop and a
// viewer on the other, each this test program re-started in the role's
// desktop (its display, sound server, folders and network) running the
// program's real entry with a driver of the role on its event loop.
namespace varnox::test {
namespace {

std::filesystem::path thisProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

void setHosting(const TestDesktop& desktop, bool on) {
  platform::DefaultsStore defaults(desktop.configFolder() / "varnox" / "defaults.json");
  ASSERT_TRUE(ui::HostingFlag::write(defaults, on));
}

std::future<CommandResult> startRole(const TestDesktop& desktop, const std::string& role,
                                     const std::filesystem::path& exchange) {
  std::vector<std::string> argv = {"env", "QT_QPA_PLATFORM=xcb",
                                   // The program keeps its executors to the end on purpose; its
                                   // teardown is not what this test looks at.
                                   "ASAN_OPTIONS=detect_leaks=0", thisProgram().string(), "--role", role,
                                   exchange.string()};
  return std::async(std::launch::async, [&desktop, argv] { return desktop.run(argv); });
}

TEST(ProgramPairTest, PairsByPinConnectsFromTheCardSeesTheHostChangesAPresetAndDisconnects) {
  if (auto reason = DesktopPair::unavailableReason()) GTEST_SKIP() << *reason;
  DesktopPair pair;
  setHosting(pair.host(), true);
  // A viewer only: it opens no ports of its own.
  setHosting(pair.viewer(), false);
  TemporaryFolder exchange;
  // Each role keeps a screenshot of each step it took (a step that cannot
  // save one fails the role); none from an earlier run stays beside them.
  std::filesystem::remove_all(testArtifactFolder());

  std::future<CommandResult> host = startRole(pair.host(), "host", exchange.path());
  std::future<CommandResult> viewer = startRole(pair.viewer(), "viewer", exchange.path());
  const CommandResult viewed = viewer.get();
  const CommandResult hosted = host.get();
  EXPECT_EQ(viewed.exitCode, 0) << "the viewer:\n" << viewed.output;
  EXPECT_EQ(hosted.exitCode, 0) << "the host:\n" << hosted.output;
}

}  // namespace
}  // namespace varnox::test

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--role") {
    return varnox::test::runProgramRole(argv[2], argv[3], argv[0]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
