#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/desktop/LanPath.hpp"

namespace varnox::test {

// Makes SIGINT and SIGTERM (what a run's time-out sends) end the process
// without leaving its paths behind: their namespaces are deleted and the
// programs in them ended, and the desktops' other programs die with the
// process. The default end would skip every destructor, and a fixture held
// for the whole process has none that runs anyway. The handler only wakes a
// thread of its own, as it may interrupt any thread, also one a library
// started before main; the pipe is held for the whole process.
inline void endOnSignalDeletingPaths() {
  static int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the signal handler");
  struct sigaction action {};
  action.sa_handler = [](int signal) {
    const char number = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(wake[1], &number, 1);
  };
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::thread([] {
    char number = 0;
    ssize_t got;
    while ((got = ::read(wake[0], &number, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) return;
    LanPath::deleteThisProcessPaths();
    std::_Exit(128 + number);
  }).detach();
}

}  // namespace varnox::test
