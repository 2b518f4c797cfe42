/*
 * Runs XdgOpener against small shell scripts in a temporary folder, so real child processes start
 * but no desktop is needed. One test checks that the path arrives whole and that the exit status
 * decides the answer; the other checks that an opener can be destroyed while its child is still
 * running.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "app/update/UpdateOpener.hpp"
#include "tests/app/update/UpdateTestFixture.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

// A stand-in for xdg-open: a script that records its arguments.
std::filesystem::path writeScript(const std::filesystem::path& folder, const std::string& body) {
  std::filesystem::path script = folder / "fake-xdg-open";
  // The temporary stream closes at the end of this statement, so the script is complete and no
  // longer open for writing when it is run. A second call in the same folder overwrites the first
  // script.
  std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
  ::chmod(script.c_str(), 0700);
  return script;
}

bool openWith(XdgOpener& opener, const std::filesystem::path& file) {
  std::promise<bool> result;
  // The promise keeps the answer, so it does not matter whether the callback runs before open()
  // returns or later on another thread.
  opener.open(file, [&](bool opened) { result.set_value(opened); });
  std::future<bool> outcome = result.get_future();
  if (outcome.wait_for(20s) != std::future_status::ready) throw std::runtime_error("the opener never answered");
  return outcome.get();
}

TEST(XdgOpenerTest, HandsThePathAsItsOneArgumentAndReportsTheExit) {
  TemporaryFolder folder;
  std::filesystem::path record = folder.path() / "arguments";
  // A shell that parsed this name would split it at the spaces and the semicolon and run the
  // touch, leaving a file named pwned.
  const std::filesystem::path package = folder.path() / "a file; $(touch pwned).deb";
  struct Case {
    const char* what;
    std::string script;
    bool opened;
  };
  const Case cases[] = {
      {"a handler took it", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'", true},
      {"no handler", "exit 4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XdgOpener opener(writeScript(folder.path(), c.script).string());
    EXPECT_EQ(openWith(opener, package), c.opened);
  }
  // The script prints one line for each argument, so a single line proves a single argument. The
  // second case writes nothing, so the first case's record is still there.
  EXPECT_EQ(readFile(record), package.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "pwned"));

  XdgOpener missing((folder.path() / "no-such-program").string());
  EXPECT_FALSE(openWith(missing, package));
}

TEST(XdgOpenerTest, GoingAwayDoesNotWaitForTheDesktop) {
  TemporaryFolder folder;
  std::filesystem::path pidFile = folder.path() / "pid";
  std::filesystem::path ready = folder.path() / "ready";
  bool answered = false;
  {
    // The pid is written under another name and then moved, so ready never appears half written.
    // Because exec keeps the pid, the recorded number is that of the sleeping process.
    XdgOpener opener(writeScript(folder.path(), "echo $$ > '" + pidFile.string() + "'; mv '" + pidFile.string() +
                                                    "' '" + ready.string() + "'; exec sleep 60")
                         .string());
    opener.open(folder.path() / "x.deb", [&](bool) { answered = true; });
    for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(ready));
  }
  EXPECT_FALSE(answered);
  pid_t child = std::stoi(readFile(ready));
  ::kill(child, SIGKILL);
  int status = 0;
  // Getting the child's own pid back shows that it was still this process's child and had not been
  // reaped; the call also leaves no zombie behind.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace
}  // namespace varnox::test
