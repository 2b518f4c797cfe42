/*
 * Starts an external program on a file and reports through a callback whether it exited with
 * status 0. The child is spawned on the calling thread, then a background task waits for it and
 * calls back. Tasks are kept in a list under a mutex; a later open drops the finished ones, and
 * the destructor stops and joins the rest.
 */
#include "app/update/UpdateOpener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/base/UniqueFd.hpp"

extern char** environ;

namespace varnox {
namespace {

using platform::UniqueFd;

// The child's pid, or -1 when it could not be started.
pid_t spawn(const std::string& program, const std::filesystem::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child starts with no blocked signals and default SIGPIPE, whatever
  // this process set for its own threads.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string path = file.string();
  char* argv[] = {const_cast<char*>(program.c_str()), path.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, and searches PATH when the
  // program name has no slash.
  int error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Waits for the child's exit, or for the stop request; true for status 0.
bool exitedCleanly(pid_t pid, const std::stop_token& stop) {
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  // A pidfd turns readable when the child exits, so one poll covers both the exit and the stop
  // request. If either descriptor is missing, waitpid below does the waiting alone.
  if (process && wake) {
    // Declared after wake, so it is destroyed first and its callback cannot write to a closed
    // descriptor. If stop was already requested, the callback runs right here and the first poll
    // returns at once.
    std::stop_callback onStop(stop, [fd = wake.get()] {
      std::uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    });
    pollfd watched[2] = {{process.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    for (;;) {
      int ready = ::poll(watched, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // Stopped: the child is left running and unreaped, as the process is ending.
      if (ready < 0 || (watched[1].revents & POLLIN) != 0) return false;
      if (watched[0].revents != 0) break;
    }
  }
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

XdgOpener::XdgOpener(std::string program) : program_(std::move(program)) {}

XdgOpener::~XdgOpener() {
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters = std::move(waiters_);
  }
  // All stops are requested before the first join, so the waits end side by side instead of one
  // after another.
  for (Waiter& waiter : waiters) waiter.task.requestStop();
  for (Waiter& waiter : waiters) waiter.task.join();
}

void XdgOpener::open(const std::filesystem::path& file, std::function<void(bool opened)> done) {
  pid_t pid = spawn(program_, file);
  // Here done runs on the caller's thread, before open returns.
  if (pid < 0) return done(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  platform::BlockingTask task([pid, finished, done = std::move(done)](std::stop_token stop) {
    bool opened = exitedCleanly(pid, stop);
    if (!stop.stop_requested()) done(opened);
    // Set last, after done has returned, so a later open does not drop a waiter whose callback is
    // still running.
    finished->store(true);
  });
  std::lock_guard lock(mutex_);
  std::erase_if(waiters_, [](Waiter& waiter) { return waiter.finished->load(); });
  waiters_.push_back(Waiter{std::move(finished), std::move(task)});
}

}  // namespace varnox
