/*
 * Finds a program, forks and executes it, then either keeps the pid for polling and stopping or
 * collects the output until the program ends. Both ways go through Launch, which looks up the
 * program, builds the argument array and opens the namespace before the fork, so those failures
 * surface as exceptions in the parent. ChildProcess sets its pid to -1 once the child is reaped,
 * so a later stop() cannot signal a number that the kernel has given to another process.
 */
#include "tests/support/ChildProcess.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/base/UniqueFd.hpp"

namespace varnox::test {
namespace {

// PATH, then the system folders that a non-login root shell may lack.
std::string findProgram(const std::string& name) {
  // A name with a slash is taken as a path without a check; if it cannot be executed, the child
  // exits with 127.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  dirs += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::istringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    // Skips empty entries, such as the one before the leading colon when PATH is unset.
    if (dir.empty()) continue;
    std::string candidate = (std::filesystem::path(dir) / name).string();
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Everything the child needs is prepared before fork: after it, only calls
// that are safe in a child of a threaded process are made. The output
// descriptor is borrowed; its owner closes it after the spawn.
struct Launch {
  std::vector<std::string> args;
  std::vector<char*> argv;
  platform::UniqueFd netnsFd;
  int outputFd = -1;

  Launch(const std::vector<std::string>& command, const std::string& netns, int output) : args(command) {
    // at() throws std::out_of_range for an empty command.
    args.at(0) = findProgram(args[0]);
    if (args[0].empty()) throw std::runtime_error("program not found: " + command[0]);
    // These pointers refer to the strings in args, which must not change from here until execv;
    // the null pointer marks the end of the array.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (!netns.empty()) {
      std::string path = "/run/netns/" + netns;
      netnsFd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!netnsFd) throw std::runtime_error("no network namespace " + netns);
    }
    outputFd = output;
  }

  // Returns the pid in the parent, or -1 when fork failed, which the caller must check. The kernel
  // ties the parent-death signal to the thread that forked, so the child is killed when that
  // thread ends, even if the process lives on.
  pid_t spawn() {
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect would send no death signal; a changed parent pid
    // reveals that case.
    if (::getppid() != parent) ::_exit(127);
    // Done in the child, so the test process stays in its own namespace. Exit code 126 tells this
    // failure from 127, which stands for a failed execv.
    if (netnsFd && ::setns(netnsFd.get(), CLONE_NEWNET) != 0) ::_exit(126);
    // Copies made by dup2 do not inherit close-on-exec, so the standard streams stay open through
    // execv.
    int target = outputFd >= 0 ? outputFd : ::open("/dev/null", O_WRONLY);
    ::dup2(target, STDOUT_FILENO);
    ::dup2(target, STDERR_FILENO);
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& netns, const std::string& logPath) {
  platform::UniqueFd output;
  if (!logPath.empty()) output.reset(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Launch launch(argv, netns, output.get());
  pid_ = launch.spawn();
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // With WNOHANG, 0 means the child still runs; its own pid means it has just been reaped. The
  // status can be had once, so the ending is recorded here.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    ending_ = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
    return false;
  }
  return true;
}

void ChildProcess::stop() {
  // Asking running() first reaps a child that has already ended, keeps its ending and sends no
  // signal.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  // Polls each 5 ms for about two seconds. An error from waitpid (-1) also ends the loop, as there
  // is then nothing to wait for.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& netns) {
  int pipeFds[2];
  // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; one holding
  // the write end would delay the end of the read.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  platform::UniqueFd readEnd(pipeFds[0]);
  platform::UniqueFd writeEnd(pipeFds[1]);
  pid_t pid;
  {
    Launch launch(argv, netns, writeEnd.get());
    pid = launch.spawn();
  }
  // Only the child may hold the write end now, so the read below ends when it exits.
  writeEnd.reset();
  if (pid < 0) throw std::runtime_error("fork failed");
  CommandResult result;
  char buffer[4096];
  ssize_t got;
  // Reads before waiting for the exit: a child that fills the pipe blocks until someone reads, so
  // waiting first could hang both. A read of 0 bytes ends the loop, and an interrupted read is
  // repeated.
  while ((got = ::read(readEnd.get(), buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) result.output.append(buffer, static_cast<std::size_t>(got));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code and gives -1, which runChecked also counts as
  // failure.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void runChecked(const std::vector<std::string>& argv, const std::string& netns) {
  CommandResult result = runCommand(argv, netns);
  if (result.exitCode != 0) {
    std::ostringstream message;
    for (const auto& arg : argv) message << arg << ' ';
    if (!netns.empty()) message << "(in " << netns << ") ";
    message << "failed with " << result.exitCode << ": " << result.output;
    throw std::runtime_error(message.str());
  }
}

bool commandExists(const std::string& name) { return !findProgram(name).empty(); }

}  // namespace varnox::test
