#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include <linux/input-event-codes.h>

#include "platform/x11/X11Clipboard.hpp"
#include "tests/host/media/InputProbe.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/HexBytes.hpp"
#include "tests/support/desktop/DesktopPair.hpp"
#include "tests/support/desktop/E2eViewer.hpp"
#include "tests/support/desktop/MovingScreen.hpp"
#include "tests/support/pulse/TonePlayer.hpp"
#include "tests/support/testhost/TestHostProcess.hpp"

namespace varnox::test {
namespace {

using Side = LanPath::Side;

constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t blue = 0x0000ff;

bool isRed(const Sample& sample) { return sample.reddish(); }
bool isBlue(const Sample& sample) { return sample.bluish(); }

// Short enough that a test waits for them, long enough that a path that
// works never trips them: a host silent for 2 s is lost, and the attempts
// after it follow quickly.
ClientTunables testTunables() {
  ClientTunables tunables;
  tunables.hostSilenceLimit = std::chrono::milliseconds(2000);
  tunables.backoff.fill(std::chrono::milliseconds(1000));
  return tunables;
}

// Two desktops with the host program on one, a pattern painted on the
// host's screen (a red left half) and the viewer's side run in the viewer's
// namespace.
class LanSession {
 public:
  explicit LanSession(DesktopPair::Options options = {}, std::vector<std::string> hostArguments = {})
      : pair_(options), painter_(pair_.host().display()) {
    pattern_ = painter_.window(0, 0, 960, 1080, red);
    host_.emplace(pair_.host(), pair_.isolated(), std::move(hostArguments));
  }

  DesktopPair& pair() { return pair_; }
  TestHostProcess& host() { return *host_; }
  ScreenPainter& painter() { return painter_; }
  void paint(std::uint32_t rgb) { painter_.fill(pattern_, 0, 0, 960, 1080, rgb); }
  // Over windows made since, with its colour drawn again.
  void raisePattern() {
    XRaiseWindow(painter_.display(), pattern_);
    paint(red);
  }

  // Runs the viewer's part on a thread of the viewer's namespace: every
  // thread the client starts from there, and so every socket, is in it.
  // The client's threads come from one process-wide pool, made on first
  // use, so the viewer's side can live in one namespace per process: a
  // second session in the same process is refused (ctest runs each test in
  // a process of its own).
  template <typename F>
  void asViewer(F&& work) {
    static std::string viewerNamespace = pair_.viewer().netns();
    if (viewerNamespace != pair_.viewer().netns()) {
      ADD_FAILURE() << "one end-to-end session per process: run the tests one at a time (--gtest_filter, or ctest)";
      return;
    }
    pair_.viewer().runIn(std::forward<F>(work));
  }

  std::unique_ptr<E2eViewer> makeViewer(ClientTunables tunables = testTunables()) {
    return std::make_unique<E2eViewer>(pair_.viewer().soundServer(), tunables);
  }

  // Pairs the viewer by the host's current PIN and connects it; the profile.
  std::optional<HostProfile> pairAndConnect(E2eViewer& viewer, const TestHostProcess::Pairing& pairing) {
    platform::Outcome<HostProfile> paired = viewer.pair(pairing, pairing.pin);
    if (!paired.ok()) {
      try {
        std::rethrow_exception(paired.error());
      } catch (const std::exception& error) {
        ADD_FAILURE() << "pairing with " << pairing.link.host << ":" << pairing.link.port
                      << " failed: " << error.what();
      }
      return std::nullopt;
    }
    viewer.client().connect(paired.get(), E2eViewer::request());
    return paired.get();
  }

 private:
  DesktopPair pair_;
  ScreenPainter painter_;
  Window pattern_ = 0;
  std::optional<TestHostProcess> host_;
};

#define SKIP_WITHOUT_DESKTOPS()                                                  \
  do {                                                                           \
    if (auto reason = DesktopPair::unavailableReason()) GTEST_SKIP() << *reason; \
  } while (false)

#define SKIP_WITHOUT_PATH(options)                                                  \
  do {                                                                              \
    SKIP_WITHOUT_DESKTOPS();                                                        \
    if (auto reason = LanPath::unavailableReason(options)) GTEST_SKIP() << *reason; \
  } while (false)

// A green picture of 2×2 pixels.
const Bytes smallPng =
    hex("89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a730000001049444154789c6330581000440c100a001f0e"
        "048164b38b5d0000000049454e44ae426082");

std::unique_ptr<platform::X11Clipboard> clipboardOn(const std::string& display) {
  std::string whyNot;
  auto clipboard = platform::X11Clipboard::open(display, platform::X11Clipboard::Reading::textAndImages, whyNot);
  if (!clipboard) ADD_FAILURE() << whyNot;
  return clipboard;
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = patience) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Reads the probe's events until `done` holds of them, within the patience.
bool probeSees(InputProbe& probe, const std::function<bool(const std::vector<InputProbe::Event>&)>& done) {
  return eventually([&] { return done(probe.readUntil(done)); });
}

bool has(const std::vector<InputProbe::Event>& events, int type, unsigned detail) {
  return std::any_of(events.begin(), events.end(),
                     [&](const InputProbe::Event& event) { return event.type == type && event.detail == detail; });
}

TEST(LanSessionTest, APairedViewerSeesHearsAndControlsTheHostAndSharesClipboardAndFiles) {
  SKIP_WITHOUT_DESKTOPS();
  LanSession lan;
  // The probe lies under the pattern: the right half of the screen, and the keyboard focus.
  InputProbe probe(lan.pair().host().display());
  lan.raisePattern();
  TonePlayer tone(lan.pair().host().soundServer(), 440, 0.3f);
  const std::filesystem::path sent = lan.pair().viewer().home() / "report.bin";
  Bytes content(300 * 1024);
  std::mt19937 random(7);
  for (auto& byte : content) byte = static_cast<std::uint8_t>(random());
  std::ofstream(sent, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());

  lan.asViewer([&] {
    auto viewer = lan.makeViewer();
    // A wrong PIN pairs nothing; the right one gives the host's profile.
    EXPECT_FALSE(viewer->pair(lan.host().pairing(), lan.host().pairing().pin == "000000" ? "111111" : "000000").ok());
    std::optional<HostProfile> profile = lan.pairAndConnect(*viewer, lan.host().openPairingWindow());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->address, lan.pair().address(Side::host));
    EXPECT_EQ(profile->tcpPort, lan.host().pairing().controlPort);
    ASSERT_TRUE(viewer->waitForPhase(ConnectionPhase::Case::connected));

    // The host's screen, and its change.
    EXPECT_TRUE(viewer->waitForPicture(isRed)) << "the pattern appears";
    lan.paint(blue);
    EXPECT_TRUE(viewer->waitForPicture(isBlue)) << "the change appears";

    // The host's tone in the viewer's speaker.
    EXPECT_TRUE(hearsTone(lan.pair().viewer().soundServer(), 440))
        << viewer->seen().read([&] { return viewer->seen().audioPackets; })
        << " audio packets received, their loudest sample "
        << viewer->seen().read([&] { return viewer->seen().audioPeak; });

    // Keys, pointer and wheel reach the probe window.
    viewer->client().sendReliableInput(RemoteInput::keyCode(KEY_A, true));
    viewer->client().sendReliableInput(RemoteInput::keyCode(KEY_A, false));
    EXPECT_TRUE(probeSees(probe, [](const auto& events) { return typedText(events) == "a"; }));
    viewer->client().sendReliableInput(RemoteInput::pointerAbs(0.75f, 0.5f));
    // The host maps fractions onto the last pixel's position, 1,919 wide.
    EXPECT_TRUE(eventually([&] {
      return probe.pointer() == std::pair{1439, 540};
    })) << probe.pointer().first
        << "," << probe.pointer().second;
    viewer->client().sendReliableInput(RemoteInput::pointerButton(MouseButton::left, true));
    viewer->client().sendReliableInput(RemoteInput::pointerButton(MouseButton::left, false));
    EXPECT_TRUE(probeSees(
        probe, [](const auto& events) { return has(events, ButtonPress, 1) && has(events, ButtonRelease, 1); }));
    viewer->client().sendReliableInput(RemoteInput::scrollHiRes(0, -84));
    EXPECT_TRUE(probeSees(probe, [](const auto& events) {
      return has(events, ButtonPress, 4) || has(events, ButtonPress, 5);
    })) << "a wheel click";

    // Clipboard text both ways, and an image from the host.
    std::unique_ptr<platform::X11Clipboard> hostClipboard = clipboardOn(lan.pair().host().display());
    ASSERT_TRUE(hostClipboard);
    viewer->client().sendClipboard("copied on the viewer \u00E9", true);
    EXPECT_TRUE(eventually([&] { return hostClipboard->contents().text == "copied on the viewer \u00E9"; }));
    hostClipboard->setText("copied on the host");
    EXPECT_TRUE(viewer->seen().waitFor([&] {
      const auto& texts = viewer->seen().clipboards;
      return std::find(texts.begin(), texts.end(), "copied on the host") != texts.end();
    }));
    // Images travel from the viewer to the host only.
    viewer->client().sendClipboardImage(smallPng);
    EXPECT_TRUE(eventually([&] { return hostClipboard->contents().png == smallPng; }));

    // A file, whole, in the host's download folder.
    viewer->client().sendFile(sent, false);
    ASSERT_TRUE(viewer->seen().waitFor([&] { return !viewer->seen().fileAcks.empty(); }));
    FileTransferAck ack = viewer->seen().read([&] { return viewer->seen().fileAcks.front(); });
    EXPECT_TRUE(ack.ok) << ack.error.value_or("");
    const std::filesystem::path landed = lan.pair().host().downloadFolder() / "Varnox" / "report.bin";
    EXPECT_EQ(ack.savedPath.value_or(""), landed.string());
    std::ifstream in(landed, std::ios::binary);
    Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == content) << "the file arrives whole: " << stored.size() << " bytes";
    EXPECT_TRUE(std::filesystem::exists(sent)) << "and stays on the viewer";

    // A clean goodbye: the viewer is disconnected, and the host, told so,
    // takes the next viewer at once.
    viewer->client().disconnect(true);
    EXPECT_TRUE(viewer->waitForPhase(ConnectionPhase::Case::disconnected));
    viewer.reset();
    auto next = lan.makeViewer();
    ASSERT_TRUE(lan.pairAndConnect(*next, lan.host().openPairingWindow()));
    EXPECT_TRUE(next->waitForPhase(ConnectionPhase::Case::connected));
    EXPECT_TRUE(next->waitForPicture(isBlue));
  });
  EXPECT_TRUE(lan.host().running()) << lan.host().log();
}

TEST(LanSessionTest, TheAccessPinLocksTheSessionUntilTheViewerGivesIt) {
  SKIP_WITHOUT_DESKTOPS();
  LanSession lan({}, {"--access-pin", "2468"});
  lan.asViewer([&] {
    auto viewer = lan.makeViewer();
    ASSERT_TRUE(lan.pairAndConnect(*viewer, lan.host().pairing()));
    ASSERT_TRUE(viewer->seen().waitFor([&] { return viewer->seen().lockRequests > 0; })) << "the host asks for its PIN";
    const std::int64_t lockedFrames = viewer->seen().read([&] { return viewer->seen().framesReceived; });
    EXPECT_EQ(lockedFrames, 0) << "no picture while locked";

    viewer->client().sendUnlockHost("1357");
    EXPECT_TRUE(viewer->seen().waitFor([&] {
      return viewer->seen().lockRequests > 1 && viewer->seen().lockErrors.back().has_value();
    })) << "a wrong PIN is refused with a reason";
    EXPECT_EQ(viewer->seen().read([&] { return viewer->seen().unlocks; }), 0);

    viewer->client().sendUnlockHost("2468");
    EXPECT_TRUE(viewer->seen().waitFor([&] { return viewer->seen().unlocks == 1; }));
    EXPECT_TRUE(viewer->waitForPicture(isRed)) << "the picture follows the unlock";
  });
}

TEST(LanSessionTest, ASecondViewerTakesTheHostOver) {
  SKIP_WITHOUT_DESKTOPS();
  LanSession lan;
  lan.asViewer([&] {
    auto first = lan.makeViewer();
    ASSERT_TRUE(lan.pairAndConnect(*first, lan.host().pairing()));
    ASSERT_TRUE(first->waitForPicture(isRed));

    auto second = lan.makeViewer();
    ASSERT_TRUE(lan.pairAndConnect(*second, lan.host().openPairingWindow()));
    ASSERT_TRUE(second->waitForPhase(ConnectionPhase::Case::connected));
    // Reconnection is on, but the host said goodbye: the first viewer stays
    // away instead of taking the host back.
    EXPECT_TRUE(first->waitForPhase(ConnectionPhase::Case::failed)) << "the first viewer loses the host";
    EXPECT_EQ(first->phases().back(), ConnectionPhase::failed("The host ended the session."));
    lan.paint(blue);
    EXPECT_TRUE(second->waitForPicture(isBlue)) << "the second viewer sees the host";
    EXPECT_EQ(first->phases().back().kind(), ConnectionPhase::Case::failed);
    EXPECT_EQ(second->phases().back().kind(), ConnectionPhase::Case::connected);
  });
}

TEST(LanSessionTest, ThePathDroppedForThreeSecondsReconnectsAndThePictureReturns) {
  SKIP_WITHOUT_PATH(LanPath::Options{});
  LanSession lan;
  lan.asViewer([&] {
    auto viewer = lan.makeViewer();
    ASSERT_TRUE(lan.pairAndConnect(*viewer, lan.host().pairing()));
    ASSERT_TRUE(viewer->waitForPicture(isRed));

    const auto dropped = std::chrono::steady_clock::now();
    lan.pair().path().setBlocked(true);
    EXPECT_TRUE(viewer->waitForPhase(ConnectionPhase::Case::reconnecting)) << "the lost host is noticed";
    // At least 3 s without a path, however soon the loss was noticed.
    std::this_thread::sleep_until(dropped + 3s);
    lan.paint(blue);
    lan.pair().path().setBlocked(false);

    EXPECT_TRUE(viewer->waitForPhase(ConnectionPhase::Case::connected));
    EXPECT_TRUE(viewer->waitForPicture(isBlue)) << "the picture returns, as it is now";
    std::vector<ConnectionPhase> phases = viewer->phases();
    auto reconnecting = std::find_if(phases.begin(), phases.end(), [](const ConnectionPhase& phase) {
      return phase.kind() == ConnectionPhase::Case::reconnecting;
    });
    ASSERT_NE(reconnecting, phases.end());
    EXPECT_EQ(reconnecting->message().rfind("Connection interrupted \u2014 retrying in", 0), 0u)
        << reconnecting->message();
  });
}

TEST(LanSessionTest, ThePictureKeepsMovingThroughTwoPercentLossWithReordering) {
  const LanPath::Options path{.delayMs = 4, .jitterMs = 3, .reorder = true};
  SKIP_WITHOUT_PATH(path);
  LanSession lan({path});
  lan.pair().path().setLoss(2, 11);
  lan.asViewer([&] {
    auto viewer = lan.makeViewer();
    ASSERT_TRUE(lan.pairAndConnect(*viewer, lan.host().pairing()));
    ASSERT_TRUE(viewer->waitForPicture(isRed));
    // Every change shows, each within the patience: frames lost on the way
    // are recovered or skipped to a key frame, never frozen on.
    for (int round = 0; round < 6; ++round) {
      const bool toBlue = round % 2 == 0;
      lan.paint(toBlue ? blue : red);
      EXPECT_TRUE(viewer->waitForPicture(toBlue ? isBlue : isRed)) << "round " << round;
    }
    EXPECT_TRUE(viewer->seen().read([&] { return viewer->seen().phases.back().isConnected(); }));
  });
}

// On a path that reorders but loses nothing, parity often overtakes a
// fragment and rebuilds it before the fragment itself arrives. Counted as
// lost, such fragments made the viewer report a loss of several percent for
// as long as parity stayed on, and the automatic bitrate stayed at its floor;
// counted as received, the viewer reports what the path lost (nothing), and
// the rate climbs back to the user's cap.
TEST(LanSessionTest, AfterACutTheAutomaticBitrateClimbsBackOnAPathThatOnlyReorders) {
  const LanPath::Options path{.delayMs = 4, .jitterMs = 3, .reorder = true};
  SKIP_WITHOUT_PATH(path);
  constexpr int cap = 25000;
  LanSession lan({path});
  // Large frames all the time, of many fragments and parity groups.
  MovingScreen moving(lan.pair().host().display(), {960, 0, 960, 1080});
  lan.asViewer([&] {
    auto viewer = lan.makeViewer();
    platform::Outcome<HostProfile> paired = viewer->pair(lan.host().pairing(), lan.host().pairing().pin);
    ASSERT_TRUE(paired.ok());
    // 30 frames a second: large frames still, at half the work of 60, so that
    // the delay a loaded test machine adds to its own processes (which the
    // rate rightly reads as congestion) does not stand in for the path's.
    viewer->client().connect(paired.get(), E2eViewer::request(30, cap, true));
    ASSERT_TRUE(viewer->waitForPicture(isRed));
    Seen& seen = viewer->seen();
    ASSERT_TRUE(seen.waitFor([&] { return seen.bitrateKbps == cap; })) << "a local network starts at the cap";

    // A burst of loss forces the cut and turns parity on.
    lan.pair().path().setLoss(40, 5);
    EXPECT_TRUE(seen.waitFor([&] { return seen.bitrateKbps > 0 && seen.bitrateKbps < cap; }))
        << "the loss cuts the rate";
    lan.pair().path().setLoss(0);
    const auto ended = std::chrono::steady_clock::now();
    const std::int64_t cut = seen.read([&] { return seen.bitrateKbps; });
    // The windows that still held the burst's loss are reported within two seconds.
    std::this_thread::sleep_until(ended + 2s);
    const std::size_t first = seen.read([&] { return seen.lossPercents.size(); });
    EXPECT_TRUE(seen.waitFor([&] { return seen.bitrateKbps == cap; }, 28s))
        << "from " << cut << " kbit/s the rate reached only " << seen.read([&] { return seen.bitrateKbps; });
    std::this_thread::sleep_until(ended + 10s);
    const std::vector<double> reported = seen.read([&] { return seen.lossPercents; });
    ASSERT_GT(reported.size(), first);
    // A mean, as a fragment whose rebuild was reported just before a window
    // closed is taken back only from the next one.
    const double mean = std::accumulate(reported.begin() + static_cast<std::ptrdiff_t>(first), reported.end(), 0.0) /
                        static_cast<double>(reported.size() - first);
    EXPECT_LT(mean, 1.2) << "the viewer reported loss on a path that lost nothing";
    EXPECT_TRUE(seen.read([&] { return seen.phases.back().isConnected(); }));
  });
}

TEST(LanSessionTest, AKilledHostLeadsToReconnectTextsThenFailed) {
  SKIP_WITHOUT_DESKTOPS();
  LanSession lan;
  lan.asViewer([&] {
    // A refused connection waits out the connect time-out, as a host that
    // is not there yet; a short one keeps the four attempts short.
    ClientTunables tunables = testTunables();
    tunables.directConnectTimeout = std::chrono::milliseconds(2000);
    auto viewer = lan.makeViewer(tunables);
    ASSERT_TRUE(lan.pairAndConnect(*viewer, lan.host().pairing()));
    ASSERT_TRUE(viewer->waitForPicture(isRed));
    lan.host().kill();
    ASSERT_TRUE(viewer->waitForPhase(ConnectionPhase::Case::failed, 60s)) << "never a hang";
    std::vector<ConnectionPhase> phases = viewer->phases();
    std::vector<std::string> retries;
    for (const ConnectionPhase& phase : phases)
      if (phase.kind() == ConnectionPhase::Case::reconnecting) retries.push_back(phase.message());
    ASSERT_FALSE(retries.empty());
    EXPECT_EQ(retries.front(), "Connection interrupted \u2014 retrying in 1s (attempt 1)\u2026");
    EXPECT_NE(retries.back().find("(attempt " + std::to_string(retries.size()) + ")"), std::string::npos)
        << retries.back();
    EXPECT_EQ(phases.back().message(), "Direct TCP connection timed out");
  });
}

TEST(LanSessionTest, AKilledViewerLeavesTheHostReadyForTheNext) {
  SKIP_WITHOUT_DESKTOPS();
  LanSession lan;
  lan.asViewer([&] {
    auto first = lan.makeViewer();
    std::optional<HostProfile> profile = lan.pairAndConnect(*first, lan.host().pairing());
    ASSERT_TRUE(profile);
    ASSERT_TRUE(first->waitForPicture(isRed));
    // Gone without a goodbye, as a killed process: only the kernel closes
    // its sockets.
    first.reset();

    auto next = lan.makeViewer();
    ASSERT_TRUE(lan.pairAndConnect(*next, lan.host().openPairingWindow()));
    EXPECT_TRUE(next->waitForPhase(ConnectionPhase::Case::connected));
    lan.paint(blue);
    EXPECT_TRUE(next->waitForPicture(isBlue)) << "the host serves the next viewer";
  });
}

}  // namespace
}  // namespace varnox::test
