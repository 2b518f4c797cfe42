#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/base/UniqueFd.hpp"

namespace varnox::platform {

// SIGTERM (the session ending, a service manager) and SIGINT (Ctrl+C in a
// terminal) become a call on the Qt thread, so the program stops its
// services in order instead of dying with viewers' keys still held. A second
// signal of the same kind ends the process the default way, should the
// orderly stop hang. One instance at a time; it restores the previous
// handlers when it goes.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void drain();

  std::function<void(int)> onSignal_;
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace varnox::platform
