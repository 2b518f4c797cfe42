// A session as a user on Wi-Fi has it: between the two test desktops, on a
// wire that holds each datagram back 4 ± 3 ms and lets datagrams overtake
// each other, at 0 % and at 2 % seeded loss. The real host program captures
// a 1920×1080 screen that changes all the time; the real viewer client and
// decoder show it, with automatic bitrate capped at 25,000 kbit/s.
//
// Each figure is read against its baseline from the same session:
// - the pictures decoded against those the host's encoder produced, over
//   10 s (bar at 0 % loss: at least 0.98), and the longest freeze;
// - the bitrate 30 s after a forced cut (a second of 40 % loss) against the
//   user's cap (bar at 0 % loss: back at the cap, a ratio of 1);
// - the host's anonymous memory in its first session against that after
//   three reconnects, each after a path cut the viewer notices (bar: at most
//   1.2 × the first, a ratio of at least 1 / 1.2).
// The physical limit of the first two ratios is 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "bench/support/RatioMain.hpp"
#include "tests/support/desktop/DesktopPair.hpp"
#include "tests/support/desktop/E2eViewer.hpp"
#include "tests/support/desktop/EndOnSignal.hpp"
#include "tests/support/desktop/MovingScreen.hpp"
#include "tests/support/testhost/TestHostProcess.hpp"

namespace {

using namespace varnox;
using namespace varnox::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int fps = 60;
constexpr int capKbps = 25000;
// Before each figure, for the stream to settle after a start or a reconnect.
constexpr auto settling = 3s;
constexpr auto window = 10s;
constexpr int cutLossPercent = 40;
constexpr auto cutLength = 1s;
constexpr auto climb = 30s;
constexpr int reconnects = 3;
// Longer than the viewer's silence limit below, so that it notices each cut.
constexpr auto pathCut = 3s;
constexpr auto firstPictureBound = 30s;

const LanPath::Options wire{.delayMs = 4, .jitterMs = 3, .reorder = true};

// A lost host is noticed after 2 s and called again a second later, so that
// a reconnect takes seconds, not the quarter minute of the defaults.
ClientTunables quickRecovery() {
  ClientTunables tunables;
  tunables.hostSilenceLimit = 2s;
  tunables.backoff.fill(1s);
  return tunables;
}

// The two desktops on the wire, the host program, its moving screen and a
// paired viewer, made once.
class WireSession {
 public:
  WireSession() : pair_(DesktopPair::Options{wire}), screen_(pair_.host().display(), {}), host_(pair_.host(), true) {
    pair_.viewer().runIn([&] {
      viewer_ = std::make_unique<E2eViewer>(pair_.viewer().soundServer(), quickRecovery());
      platform::Outcome<HostProfile> paired = viewer_->pair(host_.pairing(), host_.pairing().pin);
      if (!paired.ok()) throw std::runtime_error("pairing failed");
      profile_ = paired.get();
    });
  }

  LanPath& path() { return pair_.path(); }
  E2eViewer& viewer() { return *viewer_; }
  // The host's anonymous resident memory, in kB; 0 once it ended.
  std::int64_t hostAnonymousKb() const {
    return static_cast<std::int64_t>(host_.anonymousMemoryBytes().value_or(0) / 1024);
  }

  // Connected and showing pictures; the reason when it is not.
  std::optional<std::string> connect() {
    // From the viewer's namespace, whose threads the client's pool already has.
    pair_.viewer().runIn([&] { viewer_->client().connect(*profile_, E2eViewer::request(fps, capKbps, true)); });
    if (!viewer_->waitForPicture([](const Sample&) { return true; }, firstPictureBound) ||
        !viewer_->waitForPicture([](const Sample&) { return true; }, firstPictureBound))
      return "no picture in " + std::to_string(firstPictureBound.count()) + " s";
    return std::nullopt;
  }
  void disconnect() {
    viewer_->client().disconnect(true);
    viewer_->waitForPhase(ConnectionPhase::Case::disconnected);
  }

 private:
  DesktopPair pair_;
  MovingScreen screen_;
  TestHostProcess host_;
  std::unique_ptr<E2eViewer> viewer_;
  std::optional<HostProfile> profile_;
};

WireSession& session() {
  static WireSession* instance = new WireSession;
  return *instance;
}

std::optional<std::string> unavailable() {
  if (auto reason = DesktopPair::unavailableReason()) return reason;
  return LanPath::unavailableReason(wire);
}

struct Pictures {
  std::int64_t decoded = 0;
  std::int64_t produced = 0;
  double longestFreezeMs = 0;
};

// Over the window: the pictures decoded, those the encoder numbered from the
// first frame received to the last (those lost between them included), and
// the longest time without a new picture.
Pictures watchPictures(Seen& seen) {
  Pictures pictures;
  Clock::time_point last = Clock::now();
  seen.record([&] {
    seen.firstFrameId.reset();
    seen.watch = [&](const DecodedFrame&, Clock::time_point decodedAt) {
      ++pictures.decoded;
      pictures.longestFreezeMs =
          std::max(pictures.longestFreezeMs, std::chrono::duration<double, std::milli>(decodedAt - last).count());
      last = decodedAt;
    };
  });
  std::this_thread::sleep_for(window);
  seen.record([&] {
    seen.watch = nullptr;
    pictures.longestFreezeMs =
        std::max(pictures.longestFreezeMs, std::chrono::duration<double, std::milli>(Clock::now() - last).count());
    if (seen.firstFrameId) pictures.produced = static_cast<std::int64_t>(seen.lastFrameId - *seen.firstFrameId) + 1;
  });
  return pictures;
}

std::int64_t bitrateOf(Seen& seen) {
  return seen.read([&] { return seen.bitrateKbps; });
}

void BM_SessionUnderLoss(benchmark::State& state) {
  if (auto reason = unavailable()) return state.SkipWithError(reason->c_str());
  const int lossPercent = static_cast<int>(state.range(0));
  WireSession& wireSession = session();
  wireSession.path().setLoss(lossPercent, 7);
  if (auto why = wireSession.connect()) {
    wireSession.disconnect();
    return state.SkipWithError(why->c_str());
  }
  Seen& seen = wireSession.viewer().seen();
  for (auto _ : state) {
    std::this_thread::sleep_for(settling);
    const Pictures pictures = watchPictures(seen);

    wireSession.path().setLoss(cutLossPercent, 9);
    std::this_thread::sleep_for(cutLength);
    // The cut shows in the next status, a second at most after the report that caused it.
    seen.waitFor([&] { return seen.bitrateKbps < capKbps; }, 3s);
    const std::int64_t atCut = bitrateOf(seen);
    wireSession.path().setLoss(lossPercent, 7);
    const Clock::time_point cutEnded = Clock::now();
    double secondsToCap = -1;
    if (seen.waitFor([&] { return seen.bitrateKbps >= capKbps; }, climb))
      secondsToCap = std::chrono::duration<double>(Clock::now() - cutEnded).count();
    std::this_thread::sleep_until(cutEnded + climb);

    state.counters["decoded"] = static_cast<double>(pictures.decoded);
    state.counters["produced"] = static_cast<double>(pictures.produced);
    state.counters["longest_freeze_ms"] = pictures.longestFreezeMs;
    state.counters["cut_to_kbps"] = static_cast<double>(atCut);
    state.counters["after_cut_kbps"] = static_cast<double>(bitrateOf(seen));
    state.counters["cap_kbps"] = capKbps;
    state.counters["s_to_cap"] = secondsToCap;
  }
  wireSession.disconnect();
  wireSession.path().setLoss(0);
}
// One session of about a minute per loss: a median of several would take
// longer than a benchmark run may.
BENCHMARK(BM_SessionUnderLoss)->Arg(0)->Arg(2)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)->UseRealTime();

// The host's memory in its first session, and after three sessions lost to
// a path cut and reconnected, each measured once the stream settled.
void BM_HostMemoryOverReconnects(benchmark::State& state) {
  if (auto reason = unavailable()) return state.SkipWithError(reason->c_str());
  WireSession& wireSession = session();
  wireSession.path().setLoss(0);
  if (auto why = wireSession.connect()) {
    wireSession.disconnect();
    return state.SkipWithError(why->c_str());
  }
  E2eViewer& viewer = wireSession.viewer();
  for (auto _ : state) {
    std::this_thread::sleep_for(settling + window);
    const std::int64_t first = wireSession.hostAnonymousKb();
    for (int round = 1; round <= reconnects; ++round) {
      const Clock::time_point cut = Clock::now();
      wireSession.path().setBlocked(true);
      const bool noticed = viewer.waitForPhase(ConnectionPhase::Case::reconnecting);
      std::this_thread::sleep_until(cut + pathCut);
      wireSession.path().setBlocked(false);
      if (!noticed || !viewer.waitForPhase(ConnectionPhase::Case::connected) ||
          !viewer.waitForPicture([](const Sample&) { return true; })) {
        wireSession.disconnect();
        const std::string why = "reconnect " + std::to_string(round) + " did not bring the picture back";
        return state.SkipWithError(why.c_str());
      }
      std::this_thread::sleep_for(settling + window);
    }
    const std::int64_t after = wireSession.hostAnonymousKb();
    state.counters["first_session_kb"] = static_cast<double>(first);
    state.counters["after_reconnects_kb"] = static_cast<double>(after);
    state.counters["growth_kb_per_reconnect"] = static_cast<double>(after - first) / reconnects;
  }
  wireSession.disconnect();
}
BENCHMARK(BM_HostMemoryOverReconnects)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A time-out's signal then also deletes the namespaces.
  varnox::test::endOnSignalDeletingPaths();
  using varnox::bench::Ratio;
  const int status =
      varnox::bench::runWithRatios(argc, argv,
                                   {
                                       Ratio{.label = "decoded / produced, 0 % loss, reordering",
                                             .subject = "BM_SessionUnderLoss/0/iterations:1/repeats:1/real_time",
                                             .baseline = "BM_SessionUnderLoss/0/iterations:1/repeats:1/real_time",
                                             .goal = 0.98,
                                             .counter = "decoded",
                                             .baselineCounter = "produced"},
                                       Ratio{.label = "decoded / produced, 2 % loss, reordering",
                                             .subject = "BM_SessionUnderLoss/2/iterations:1/repeats:1/real_time",
                                             .baseline = "BM_SessionUnderLoss/2/iterations:1/repeats:1/real_time",
                                             .goal = 0,
                                             .counter = "decoded",
                                             .baselineCounter = "produced"},
                                       Ratio{.label = "bitrate 30 s after a cut / cap, 0 % loss",
                                             .subject = "BM_SessionUnderLoss/0/iterations:1/repeats:1/real_time",
                                             .baseline = "BM_SessionUnderLoss/0/iterations:1/repeats:1/real_time",
                                             .goal = 1.0,
                                             .counter = "after_cut_kbps",
                                             .baselineCounter = "cap_kbps"},
                                       // A steady loss of 2 % takes the rate to its floor: shown, no bar.
                                       Ratio{.label = "bitrate 30 s after a cut / cap, 2 % loss",
                                             .subject = "BM_SessionUnderLoss/2/iterations:1/repeats:1/real_time",
                                             .baseline = "BM_SessionUnderLoss/2/iterations:1/repeats:1/real_time",
                                             .goal = 0,
                                             .counter = "after_cut_kbps",
                                             .baselineCounter = "cap_kbps"},
                                       Ratio{.label = "host memory, first session / after 3 reconnects",
                                             .subject = "BM_HostMemoryOverReconnects/iterations:1/repeats:1/real_time",
                                             .baseline = "BM_HostMemoryOverReconnects/iterations:1/repeats:1/real_time",
                                             .goal = 1 / 1.2,
                                             .counter = "first_session_kb",
                                             .baselineCounter = "after_reconnects_kb"},
                                   });
  // The session is held for the whole run and never destroyed: its
  // desktops' programs die with the process, its namespaces go here.
  varnox::test::LanPath::deleteThisProcessPaths();
  return status;
}
