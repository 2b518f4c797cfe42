#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace varnox::test {

// A program run by a test fixture, optionally inside a named network
// namespace. The child dies with the test process, so a crashed test leaves
// no server behind.
class ChildProcess {
 public:
  // Starts `argv` (the program is looked up on PATH and in the sbin folders); its output goes to `logPath` (or nowhere
  // when empty). Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const std::string& netns, const std::string& logPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends SIGTERM, then SIGKILL after a grace period, and reaps the child.
  void stop();
  // How a child that ended by itself ended ("exit 1", "signal 9"); empty
  // while it runs or when stop() ended it.
  const std::string& ending() const { return ending_; }

 private:
  pid_t pid_ = -1;
  std::string ending_;
};

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs a command to completion, optionally inside a network namespace.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& netns = "");
// As runCommand; throws std::runtime_error with the output when it fails.
void runChecked(const std::vector<std::string>& argv, const std::string& netns = "");
bool commandExists(const std::string& name);

}  // namespace varnox::test
