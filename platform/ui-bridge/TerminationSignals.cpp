/*
 * Turns SIGTERM and SIGINT into calls from a Qt event loop: the signal handler writes the signal
 * number as one byte to a pipe, and a notifier on the read end calls drain(). The pipe and
 * notifier are ready before the handlers are installed, and the old handlers return before the
 * descriptor is withdrawn.
 */
#include "platform/ui-bridge/TerminationSignals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/Check.hpp"

namespace varnox::platform {
namespace {

constexpr int handled[] = {SIGTERM, SIGINT};

// The handler may only write to the pipe; everything else runs on the Qt thread.
std::atomic<int> signalPipe{-1};
struct sigaction previous[std::size(handled)];

void forwardSignal(int signal) {
  // The write may change errno, which the interrupted code could be about to read.
  int savedErrno = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  int fd = signalPipe.load();
  if (fd >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  int ends[2];
  VARNOX_CHECK(::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0);
  readEnd_ = UniqueFd(ends[0]);
  writeEnd_ = UniqueFd(ends[1]);
  int none = -1;
  // Fails the check if another instance has already published its pipe.
  VARNOX_CHECK(signalPipe.compare_exchange_strong(none, writeEnd_.get()));

  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });

  struct sigaction action {};
  action.sa_handler = &forwardSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND works per signal: after one SIGTERM, a first SIGINT still reaches the handler.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(handled); ++i)
    VARNOX_CHECK(::sigaction(handled[i], &action, &previous[i]) == 0);
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t i = 0; i < std::size(handled); ++i) ::sigaction(handled[i], &previous[i], nullptr);
  signalPipe.store(-1);
}

void TerminationSignals::drain() {
  unsigned char byte = 0;
  while (::read(readEnd_.get(), &byte, 1) == 1) onSignal_(byte);
}

}  // namespace varnox::platform
