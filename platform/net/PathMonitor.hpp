#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/net/InterfaceEnumerator.hpp"

namespace varnox::platform {

// Whether the machine has a usable network path, and over how many interfaces.
struct PathStatus {
  bool satisfied = false;
  int interfaceCount = 0;

  friend bool operator==(const PathStatus&, const PathStatus&) = default;
};

// Interfaces that are up and running, not loopback, with an address; the
// path is satisfied when there is at least one.
PathStatus pathStatusOf(const std::vector<InterfaceAddress>& addresses);

// Reports the network path: once right after it starts, then after every
// change of links, addresses or routes. Tests replace it.
class PathMonitor {
 public:
  using UpdateHandler = std::function<void(const PathStatus&)>;

  virtual ~PathMonitor() = default;
  // Any thread, idempotent. Called on the monitor's executor, no update
  // follows; from another thread, an update already running finishes.
  virtual void cancel() = 0;
};

// The kernel's routing messages (rtnetlink) tell when something changed; the
// status is then read from the interface list. Changes that follow each
// other within `settle` give one update.
class NetlinkPathMonitor final : public PathMonitor {
 public:
  using Executor = boost::asio::any_io_executor;
  using Duration = std::chrono::steady_clock::duration;

  // Updates run on `executor` (a strand). The interface list must outlive the monitor.
  NetlinkPathMonitor(Executor executor, UpdateHandler onUpdate, Duration settle,
                     const InterfaceEnumerator& interfaces = InterfaceEnumerator::system());
  ~NetlinkPathMonitor() override;
  NetlinkPathMonitor(const NetlinkPathMonitor&) = delete;
  NetlinkPathMonitor& operator=(const NetlinkPathMonitor&) = delete;

  void cancel() override;
  // False when the routing socket could not be opened: then only the first
  // update comes.
  bool watching() const { return watching_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool watching_ = false;
};

}  // namespace varnox::platform
