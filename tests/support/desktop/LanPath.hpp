#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/NetworkNamespace.hpp"

namespace varnox::test {

// The network between the two test desktops: a namespace for each, joined by
// a veth pair, so that their traffic crosses a real interface ("eth0" on
// each side):
//
//   host 192.168.50.1 eth0 ---- veth ---- eth0 192.168.50.2 viewer
//
// With a delay, each side's veth ends in a third "wire" namespace instead,
// on a bridge with a tap device; a VDE hub holds one tap and wirefilter
// carries the frames between the hub and the other tap, holding each one
// back (this kernel has no netem):
//
//   host eth0 -- br-host [tap-host] -- vde_switch -- wirefilter -- [tap-viewer] br-viewer -- eth0 viewer
//
// Loss and a blocked path are nftables rules on each side. Namespace names
// are unique to the process and the path, so test binaries running in
// parallel do not collide; the destructor deletes them and ends every
// process left in them, also when a test fails, and paths left behind by a
// process that crashed are deleted by the next path.
class LanPath {
 public:
  enum class Side { host, viewer };

  struct Options {
    // Added to each direction. Zero keeps the plain veth pair.
    int delayMs = 0;
    // Each datagram's delay is drawn uniformly within delayMs ± jitterMs
    // (at most delayMs).
    int jitterMs = 0;
    // With jitter, a datagram may overtake one sent before it; without,
    // datagrams wait for the ones ahead of them and keep their order.
    bool reorder = false;
  };

  static constexpr const char* device = "eth0";

  // Why no such path can be built here, or nothing when one can: root,
  // iproute2 and nftables, and for a delay vde2 and /dev/net/tun.
  static std::optional<std::string> unavailableReason() { return unavailableReason(Options{}); }
  static std::optional<std::string> unavailableReason(const Options& options);

  // Builds the namespaces and links and waits until frames can cross and
  // each side's link runs.
  // Throws std::invalid_argument for impossible options and
  // std::runtime_error (after deleting what it made) when building fails.
  LanPath() : LanPath(Options{}) {}
  explicit LanPath(Options options);
  ~LanPath();
  LanPath(const LanPath&) = delete;
  LanPath& operator=(const LanPath&) = delete;

  const Options& options() const { return options_; }
  const std::string& ns(Side side) const { return side == Side::host ? hostNs_ : viewerNs_; }
  // The namespace that holds the delaying wire; empty without a delay.
  const std::string& wireNs() const { return wireNs_; }
  static std::string address(Side side) { return side == Side::host ? "192.168.50.1" : "192.168.50.2"; }

  // Drops `percent` of the UDP datagrams that leave each side, in a pattern
  // drawn from `seed` that repeats every 1,000 datagrams: which datagrams are
  // lost depends only on the seed and their order, so a run can be repeated.
  // The count starts again at each call; 0 ends the loss.
  void setLoss(int percent, std::uint32_t seed = 1);

  // Drops every IP packet that leaves or enters either side, as a network
  // that has gone away; false lets them through again.
  void setBlocked(bool blocked);

  // Deletes every path this process made and ends the processes in them,
  // for a process about to end without running its destructors.
  static void deleteThisProcessPaths();

  // Runs `work` on a thread inside a side's namespace; see runInNetworkNamespace.
  template <typename F>
  std::invoke_result_t<F> runIn(Side side, F&& work) const {
    return runInNetworkNamespace(ns(side), std::forward<F>(work));
  }

 private:
  void build();
  void startWire();
  void teardown();
  void applyRuleset(const std::string& ns, const std::string& ruleset);

  Options options_;
  std::string hostNs_;
  std::string viewerNs_;
  std::string wireNs_;
  std::vector<std::string> made_;
  std::string folder_;
  std::unique_ptr<ChildProcess> hub_;
  std::unique_ptr<ChildProcess> wirefilter_;
  int rulesets_ = 0;
};

}  // namespace varnox::test
