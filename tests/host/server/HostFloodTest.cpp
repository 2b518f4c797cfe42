// The real host program under a flood of viewers, on a pool of two threads
// (a small machine): however many handshakes arrive at once and replace each
// other, the host goes on serving the next viewer, every replaced session
// really ends, and SIGTERM ends the program in time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/server/StreamingViewer.hpp"
#include "tests/support/testhost/TestHostProcess.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

enum class Flood { authentications, pairings };

struct FloodCase {
  const char* name;
  Flood kind;
  int attempts;
  // Paired identities the authentications share out.
  int identities;
};

void PrintTo(const FloodCase& flood, std::ostream* out) { *out << flood.name; }

// Every viewer of the flood connects, then all start their handshake at once.
class FloodTest : public ::testing::TestWithParam<FloodCase> {
 protected:
  void SetUp() override {
    if (auto reason = TestDesktop::unavailableReason()) GTEST_SKIP() << *reason;
    desktop_.emplace();
    host_.emplace(*desktop_, false, std::vector<std::string>{"--dispatch-threads", "2"});
  }

  // Pairs a new identity with the host's current window, then opens the next.
  ScriptedViewer::Identity paired(const std::string& clientId) {
    ScriptedViewer::Identity identity{clientId};
    ScriptedViewer pairing = ScriptedViewer::overTcp(port());
    EXPECT_TRUE(pairing.pair(identity, pin_).result.value_or(nullptr).value("ok", false)) << clientId;
    pin_ = host_->openPairingWindow().pin;
    return identity;
  }

  std::uint16_t port() const { return host_->pairing().controlPort; }

  std::optional<TestDesktop> desktop_;
  std::optional<TestHostProcess> host_;
  std::string pin_;
};

// A viewer as the program is one, which must get a picture in time.
bool genuineViewerGetsAPicture(std::uint16_t controlPort, std::uint16_t mediaPort,
                               const ScriptedViewer::Identity& identity) {
  std::unique_ptr<StreamingViewer> viewer = StreamingViewer::connect(controlPort, mediaPort, identity,
                                                                     {{"type", "start_session"},
                                                                      {"width", 640},
                                                                      {"height", 480},
                                                                      {"max_fps", 30},
                                                                      {"codec", "h264_420"},
                                                                      {"audio_enabled", false}});
  return viewer && viewer->watch(1, 20s) == 1;
}

TEST_P(FloodTest, TheHostServesTheNextViewerAndEndsInTime) {
  const FloodCase& flood = GetParam();
  pin_ = host_->pairing().pin;
  const ScriptedViewer::Identity genuine = paired("genuine-viewer");
  std::vector<ScriptedViewer::Identity> identities;
  for (int i = 0; i < flood.identities; ++i) identities.push_back(paired("flooding-viewer-" + std::to_string(i)));

  std::vector<ScriptedViewer> viewers;
  for (int i = 0; i < flood.attempts; ++i) viewers.push_back(ScriptedViewer::overTcp(port()));
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::vector<std::thread> threads;
  for (int i = 0; i < flood.attempts; ++i) {
    threads.emplace_back([&, i] {
      started.wait();
      if (flood.kind == Flood::pairings) {
        viewers[i].pair({"pairing-viewer-" + std::to_string(i)}, pin_);
      } else {
        viewers[i].authenticate(identities[static_cast<std::size_t>(i % flood.identities)]);
      }
    });
  }
  go.set_value();
  for (std::thread& thread : threads) thread.join();

  EXPECT_TRUE(genuineViewerGetsAPicture(port(), host_->pairing().mediaPort, genuine)) << host_->log();

  // The genuine viewer took over from whichever flooding session was active
  // (which was told goodbye), and every other one ended on its own: none of
  // their sockets stays open.
  int open = 0;
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  for (ScriptedViewer& viewer : viewers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    if (!viewer.closedWithin(std::max(left, 1ms))) ++open;
  }
  EXPECT_EQ(open, 0);

  EXPECT_EQ(host_->terminateWithin(5s), "exit 0") << host_->log();
}

INSTANTIATE_TEST_SUITE_P(
    HostFlood, FloodTest,
    ::testing::Values(FloodCase{"SixtyFourAuthenticationsOfOnePairedViewer", Flood::authentications, 64, 1},
                      FloodCase{"SixtyFourAuthenticationsOfEightPairedViewers", Flood::authentications, 64, 8},
                      FloodCase{"SixtyFourPairingsAtOnce", Flood::pairings, 64, 0}),
    [](const ::testing::TestParamInfo<FloodCase>& each) { return each.param.name; });

}  // namespace
}  // namespace varnox::test
