#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "tests/support/desktop/LanPath.hpp"

namespace varnox::test {

// Makes SIGINT and SIGTERM (what a run's time-out sends) end the process
// without leaving its paths behind: their namespaces are deleted and the
// programs in them ended, and the desktops' other programs die with the
// process. The default end would skip every destructor, and a fixture held
// for the whole process has none that runs anyway. Call first in main,
// before any thread starts: the signals are blocked in every thread and
// taken by one of their own.
inline void endOnSignalDeletingPaths() {
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGINT);
  ::sigaddset(&signals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    if (::sigwait(&signals, &received) != 0) return;
    LanPath::deleteThisProcessPaths();
    std::_Exit(128 + received);
  }).detach();
}

}  // namespace varnox::test
