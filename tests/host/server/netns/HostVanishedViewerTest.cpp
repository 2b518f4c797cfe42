#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "tests/host/server/HostServerHarness.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/NatLab.hpp"
#include "tests/support/NetworkNamespace.hpp"

namespace varnox::test {
namespace {

// A network namespace of this test's own with its loopback up, deleted
// afterwards (threads still inside keep it alive until they end).
class PrivateNamespace {
 public:
  PrivateNamespace() : name_("vxhost-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++)) {
    runChecked({"ip", "netns", "add", name_});
    runChecked({"ip", "-n", name_, "link", "set", "lo", "up"});
  }
  ~PrivateNamespace() { runCommand({"ip", "netns", "del", name_}); }
  PrivateNamespace(const PrivateNamespace&) = delete;
  PrivateNamespace& operator=(const PrivateNamespace&) = delete;

  const std::string& name() const { return name_; }

 private:
  static inline std::atomic<int> counter_{0};
  std::string name_;
};

// The viewer's machine drops off the network after authenticating: none of
// its packets reach the host any more and no FIN ever comes. The host's
// keep-alive probes go unanswered and end the session; the host goes on
// serving the next viewer.
TEST(HostVanishedViewerTest, KeepAliveEndsTheSessionOfAViewerThatVanishedWithoutAFin) {
  if (auto reason = NatLab::unavailableReason()) GTEST_SKIP() << *reason;
  PrivateNamespace ns;
  // The listeners are opened on the main thread and the viewers' sockets on
  // this one: both in the namespace, talking over its loopback.
  enterNetworkNamespace(ns.name());
  onMain([&] { enterNetworkNamespace(ns.name()); });
  HostServerHarness host;
  host.startListening();
  const std::string port = std::to_string(onMain([&] { return host.server->controlPort(); }));

  ScriptedViewer::Identity identity = host.pairedIdentity("vanishing");
  ScriptedViewer viewer = host.viewer();
  ASSERT_TRUE(viewer.authenticate(identity).ok());
  ASSERT_TRUE(eventually([&] { return host.server->activeClientName().get().has_value(); }));

  runChecked({"nft", "add", "table", "inet", "vanish"}, ns.name());
  runChecked({"nft", "add", "chain", "inet", "vanish", "out", "{ type filter hook output priority 0 ; }"}, ns.name());
  runChecked({"nft", "add", "rule", "inet", "vanish", "out", "tcp", "dport", port, "drop"}, ns.name());
  // Probes from ten seconds of silence on; unanswered for thirty seconds (the
  // user time-out), the connection is given up.
  EXPECT_TRUE(eventually([&] { return !host.server->activeClientName().get().has_value(); }, 90s));

  runChecked({"nft", "delete", "table", "inet", "vanish"}, ns.name());
  ScriptedViewer next = host.viewer();
  EXPECT_TRUE(next.authenticate(identity).ok());
  EXPECT_TRUE(eventually([&] { return host.server->activeClientName().get().has_value(); }));
}

}  // namespace
}  // namespace varnox::test
