#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/NetworkNamespace.hpp"

namespace varnox::test {

// Two hosts on private networks, each behind a router of its own that does
// nftables masquerade and drops unsolicited inbound datagrams (as a home
// router does), both routers on a "public" network whose namespace also
// holds `serverAddress` for the STUN server and the relay:
//
//   host A 192.168.10.2 -- router A 198.51.100.2 --+
//                                                  public (198.51.100.1, 203.0.113.1, server 192.0.2.10)
//   host B 192.168.20.2 -- router B 203.0.113.2 ---+
//
// Namespace names are unique to the process and the lab, so test binaries
// running in parallel do not collide. The destructor deletes them, also when
// a test fails; labs left behind by a process that crashed are deleted by
// the next lab. Needs root, iproute2 and nftables.
class NatLab {
 public:
  enum class Side { a, b };

  static constexpr const char* serverAddress = "192.0.2.10";

  // Why no lab can be built here, or nothing when one can.
  static std::optional<std::string> unavailableReason();

  // Builds the namespaces; throws std::runtime_error (after deleting what it
  // made) when that fails.
  NatLab();
  ~NatLab();
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  const std::string& publicNs() const { return publicNs_; }
  const std::string& hostNs(Side side) const { return side == Side::a ? hostA_ : hostB_; }
  const std::string& routerNs(Side side) const { return side == Side::a ? routerA_ : routerB_; }
  static std::string hostAddress(Side side) { return side == Side::a ? "192.168.10.2" : "192.168.20.2"; }
  static std::string routerPublicAddress(Side side) { return side == Side::a ? "198.51.100.2" : "203.0.113.2"; }

  // The public network stops forwarding UDP between the two routers; both
  // can still reach the servers.
  void dropUdpBetweenRouters();

  // Drops `percent` of the UDP datagrams that leave the namespace or pass
  // through it: with the kernel's netem when it has it, else with nftables
  // random numbers. Returns which one is used ("netem" or "nftables").
  std::string addUdpLoss(const std::string& ns, int percent);

  // Runs `work` on a thread inside the namespace; see runInNetworkNamespace.
  template <typename F>
  std::invoke_result_t<F> runIn(const std::string& ns, F&& work) const {
    return runInNetworkNamespace(ns, std::forward<F>(work));
  }

 private:
  void build();
  void teardown();
  void applyRuleset(const std::string& ns, const std::string& ruleset);

  std::string prefix_;
  std::string publicNs_;
  std::string routerA_;
  std::string routerB_;
  std::string hostA_;
  std::string hostB_;
  std::vector<std::string> made_;
  std::string folder_;
};

}  // namespace varnox::test
