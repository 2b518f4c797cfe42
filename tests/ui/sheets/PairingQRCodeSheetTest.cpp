/*
 * Drives the pairing sheet against a real host server on loopback ports and checks its labels, its
 * buttons and the link decoded from its QR code. Each test opens the sheet through the fixture,
 * moves time or clicks a button, then compares what the sheet shows with what the server reports.
 * Time moves by hand, but listening and pairing finish through the Qt event loop, so tests pump
 * events before they look at those results. The sheet and the server must see time pass in step,
 * which is why tests advance the shared time object and not a single clock.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/model/PairingURI.hpp"
#include "tests/platform/ui-bridge/ManualMainScheduler.hpp"
#include "tests/ui/sheets/SheetTesting.hpp"
#include "ui/sheets/PairingClient.hpp"
#include "ui/sheets/PairingQRCodeSheet.hpp"
#include "ui/sheets/SheetWidgets.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

// The time the sheet and the host server see, moved by the test alone. The
// server ends its window on its monotonic clock, which the test moves, but
// stamps the window's end for display with the real wall clock when it
// opens the window; so the sheet's wall clock here reads as the real one did
// at that moment plus the time the test has moved on since.
class SheetTime {
 public:
  SheetTime(ManualClock& serverClock, HostServer& server) : serverClock_(serverClock), server_(server) {}

  std::chrono::system_clock::time_point wallNow() {
    // A changed window end means the server has opened another window and stamped it from the real
    // clock, so the count starts afresh. Without this, a window opened after 100 moved seconds
    // would be measured from a time 100 seconds ahead and show 3:20 in place of 5:00.
    const auto expiresAt = server_.pairingPinExpiresAt().get();
    if (!anchor_ || expiresAt != windowEnd_) {
      windowEnd_ = expiresAt;
      anchor_ = std::chrono::system_clock::now();
      passed_ = std::chrono::seconds(0);
    }
    return *anchor_ + passed_;
  }
  void advance(std::chrono::seconds duration) {
    // Anchors a window opened since the last reading before the step is added. Otherwise the next
    // reading would find the new window, set the passed time to zero and lose this step.
    wallNow();
    passed_ += duration;
    serverClock_.advance(duration);
    // The scheduler goes last, so that callbacks it runs find both the wall time and the server's
    // clock already moved.
    ticks.advance(duration);
  }

  ManualMainScheduler ticks;

 private:
  ManualClock& serverClock_;
  HostServer& server_;
  std::optional<std::chrono::system_clock::time_point> windowEnd_;
  std::optional<std::chrono::system_clock::time_point> anchor_;
  std::chrono::seconds passed_{0};
};

class QrSheetTest : public ::testing::Test {
 protected:
  QrSheetTest() { sheetTestMain(); }

  // The sheet keeps callbacks into this fixture, so it must be destroyed before the fixture is;
  // tests hold it in a local variable. Every call builds a new sheet on the same server, which
  // lets a test close one and open another on the same window.
  std::unique_ptr<ui::PairingQRCodeSheet> open() {
    ui::PairingQRCodeSheet::Environment environment{&time.ticks, [this] { return time.wallNow(); }, &lan};
    auto sheet = std::make_unique<ui::PairingQRCodeSheet>(host.server(), environment, [this] { ++dismissals; });
    sheet->show();
    return sheet;
  }

  static std::string expiry(ui::PairingQRCodeSheet& sheet) { return textOf(child<QLabel>(sheet, "expiryLine")); }
  static std::string pin(ui::PairingQRCodeSheet& sheet) { return textOf(child<QLabel>(sheet, "pin")); }
  // Reads a dynamic Qt property; a label that never had it set yields an invalid value, which
  // counts as false.
  static bool warning(ui::PairingQRCodeSheet& sheet) {
    return child<QLabel>(sheet, "expiryLine").property("warning").toBool();
  }

  // The order of these members matters: the host takes a pointer to the interfaces, and the time
  // takes references to the host's clock and server. Destruction runs the other way round.
  ChangingInterfaces lan;
  HostServerFixture host{&lan};
  SheetTime time{host.clock, host.server()};
  int dismissals = 0;
};

// Returns the text zbarimg reads from the picture, without the newline it adds. A picture with no
// readable code gives an empty string, as does a machine without zbarimg, because the shell itself
// still starts; the comparison in the test then fails.
std::string decodedQr(const std::filesystem::path& picture) {
  const std::string command = "zbarimg --raw -q '" + picture.string() + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run zbarimg");
  std::string output;
  std::array<char, 512> buffer{};
  while (std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
    output.append(buffer.data(), count);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST_F(QrSheetTest, OpeningStartsTheHostAndAFiveMinuteWindow) {
  ASSERT_FALSE(host.server().isListening().get());
  auto sheet = open();
  ASSERT_TRUE(runQtEventsUntil([&] { return host.server().isListening().get(); }));
  ASSERT_TRUE(host.server().activePairingPin().get());
  EXPECT_TRUE(sheet->showsActiveWindow());
  EXPECT_EQ(pin(*sheet), *host.server().activePairingPin().get());
  EXPECT_EQ(expiry(*sheet), "Expires in 5:00 · Ed25519 + X25519 mutual auth");
  EXPECT_FALSE(warning(*sheet));
  // The server puts the port it listens on into the link; the address line shows the same.
  drainQtEvents();
  const std::string link = *host.server().activePairingURI().get();
  // This test sets no LAN address, so the link falls back to loopback.
  EXPECT_EQ(PairingURI::parse(link)->host, "127.0.0.1");
  EXPECT_EQ(textOf(child<QLabel>(*sheet, "addressLine")), "127.0.0.1:" + std::to_string(host.server().controlPort()) +
                                                              "  ·  Key " + host.server().hostFingerprint().get());
  saveScreenshot(*sheet, "pairing-qr-active");
}

TEST_F(QrSheetTest, TheQrCodeReadsBackAsTheExactPairingLink) {
  // The address comes before the window because a link keeps the address it was made with. Waiting
  // for the listener settles the port before the link is made.
  lan.setLanAddresses({"192.168.1.7"});
  host.listening();
  host.server().startPairingWindow(300);
  auto sheet = open();
  const std::string link = *host.server().activePairingURI().get();

  // The code as drawn in the sheet: hard module edges inside the white margin.
  QWidget& frame = child<QWidget>(*sheet, "qrFrame");
  const std::filesystem::path drawn = saveScreenshot(frame, "pairing-qr-code");
  EXPECT_EQ(decodedQr(drawn), link);

  // The generator's own image: 8 pixels a module, a dark finder pattern in
  // the corner, and the same link.
  std::optional<QImage> image = ui::PairingQRCodeSheet::generateQRImage(link);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width() % 8, 0);
  // These two pixels are opposite corners of the first 8-pixel module. A dark pixel at the very
  // corner also shows that the generated image carries no margin of its own.
  EXPECT_EQ(qGray(image->pixel(0, 0)), 0);
  EXPECT_EQ(qGray(image->pixel(7, 7)), 0);
  // The finder's outer ring is one module wide: the second module is light.
  EXPECT_EQ(qGray(image->pixel(8, 8)), 255);
  // Adds 32 white pixels on each side, four modules of 8, the quiet zone a reader needs around a
  // QR code.
  QImage framed(image->width() + 64, image->height() + 64, QImage::Format_Grayscale8);
  framed.fill(Qt::white);
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) framed.setPixel(x + 32, y + 32, image->pixel(x, y));
  }
  EXPECT_EQ(decodedQr(saveScreenshot(QPixmap::fromImage(framed), "pairing-qr-generated")), link);

  // Text beyond what a QR code holds gives no image; the sheet leaves the code out.
  EXPECT_FALSE(ui::PairingQRCodeSheet::generateQRImage(std::string(8000, 'x')));
}

TEST_F(QrSheetTest, TheCountdownFollowsTheWindowAndTurnsOrangeAtThirtySeconds) {
  auto sheet = open();
  struct Step {
    std::chrono::seconds advance;
    const char* shown;
    bool warning;
  };
  // From 300 seconds the steps leave 200, 65, 31, 30 and 1, so the warning is checked on both
  // sides of its limit and 30 itself counts as a warning. The anchor is read slightly after the
  // server's stamp, so the true remainder is a fraction below these values and the sheet must not
  // round it down.
  const Step steps[] = {
      {100s, "3:20", false}, {135s, "1:05", false}, {34s, "0:31", false}, {1s, "0:30", true}, {29s, "0:01", true},
  };
  for (const Step& step : steps) {
    time.advance(step.advance);
    EXPECT_EQ(expiry(*sheet), std::string("Expires in ") + step.shown + " · Ed25519 + X25519 mutual auth");
    EXPECT_EQ(warning(*sheet), step.warning) << step.shown;
  }
  saveScreenshot(*sheet, "pairing-qr-last-seconds");
  time.advance(1s);
  EXPECT_FALSE(sheet->showsActiveWindow());
  EXPECT_TRUE(shown(child<QWidget>(*sheet, "expiredState")));
  EXPECT_FALSE(shown(child<QWidget>(*sheet, "activeWindow")));
  EXPECT_EQ(textOf(child<QLabel>(*sheet, "expiredTitle")), "Pairing PIN Expired");
  saveScreenshot(*sheet, "pairing-qr-expired");

  // Read before the click, since the click replaces the link.
  const std::optional<std::string> oldLink = host.server().activePairingURI().get();
  QTest::mouseClick(&child<QAbstractButton>(*sheet, "generateNewPin"), Qt::LeftButton);
  EXPECT_TRUE(sheet->showsActiveWindow());
  EXPECT_NE(host.server().activePairingURI().get(), oldLink);
  EXPECT_EQ(expiry(*sheet), "Expires in 5:00 · Ed25519 + X25519 mutual auth");
}

TEST_F(QrSheetTest, OpeningAgainKeepsAnOpenWindowAndReplacesOneThatRanOut) {
  std::string firstPin;
  {
    auto sheet = open();
    firstPin = pin(*sheet);
    // The click only has to report the dismissal; the sheet itself goes away at the end of this
    // block.
    QTest::mouseClick(&child<QAbstractButton>(*sheet, "done"), Qt::LeftButton);
    EXPECT_EQ(dismissals, 1);
  }
  time.advance(100s);
  {
    auto sheet = open();
    EXPECT_EQ(pin(*sheet), firstPin);
    EXPECT_EQ(expiry(*sheet), "Expires in 3:20 · Ed25519 + X25519 mutual auth");
  }
  // Closed, the sheet no longer ticks; past the end a new window opens.
  EXPECT_EQ(time.ticks.pendingCount(), 0u);
  // Together with the 100 seconds before, 350 have passed, beyond the 300 of the first window.
  time.advance(250s);
  auto sheet = open();
  EXPECT_TRUE(sheet->showsActiveWindow());
  EXPECT_NE(pin(*sheet), firstPin);
  EXPECT_EQ(expiry(*sheet), "Expires in 5:00 · Ed25519 + X25519 mutual auth");
}

TEST_F(QrSheetTest, CopyPutsTheLinkOnTheClipboardAndNewPinReplacesBoth) {
  auto sheet = open();
  auto& copy = child<ui::SheetButton>(*sheet, "copyUri");
  EXPECT_EQ(copy.caption().toStdString(), "Copy Pairing URI");
  QTest::mouseClick(&copy, Qt::LeftButton);
  const std::string link = *host.server().activePairingURI().get();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
  EXPECT_EQ(copy.caption().toStdString(), "Copied URI!");
  EXPECT_TRUE(sheet->copiedUri());
  saveScreenshot(*sheet, "pairing-qr-copied");

  const std::string oldPin = pin(*sheet);
  // After a minute the old window would show 4:00, so the 5:00 below can only come from a new one.
  time.advance(60s);
  QTest::mouseClick(&child<QAbstractButton>(*sheet, "newPin"), Qt::LeftButton);
  EXPECT_NE(*host.server().activePairingURI().get(), link);
  EXPECT_EQ(pin(*sheet), *host.server().activePairingPin().get());
  EXPECT_EQ(copy.caption().toStdString(), "Copy Pairing URI");
  EXPECT_EQ(expiry(*sheet), "Expires in 5:00 · Ed25519 + X25519 mutual auth");
  // The old PIN no longer pairs.
  EXPECT_NE(host.server().activeValidPin(), std::optional<std::string>(oldPin));
}

TEST_F(QrSheetTest, TheAddressLineShowsTheBestLanAddressAsItIsNow) {
  // The expected address is the second in the list, so a sheet that just took the first entry
  // would fail.
  lan.setLanAddresses({"10.0.0.5", "192.168.1.7"});
  auto sheet = open();
  // The system picks the port, so it is read only once the server reports one; the tick that
  // follows lets the sheet redraw its line with it.
  ASSERT_TRUE(runQtEventsUntil([&] { return host.server().controlPort() != 0; }));
  const std::string port = std::to_string(host.server().controlPort());
  const std::string key = "  ·  Key " + host.server().hostFingerprint().get();
  time.advance(1s);
  EXPECT_EQ(textOf(child<QLabel>(*sheet, "addressLine")), "192.168.1.7:" + port + key);
  const std::string link = *host.server().activePairingURI().get();
  EXPECT_EQ(PairingURI::parse(link)->host, "192.168.1.7");

  // A new address shows at the next tick; the link keeps the address it was made with.
  lan.setLanAddresses({"10.0.0.5"});
  time.advance(1s);
  EXPECT_EQ(textOf(child<QLabel>(*sheet, "addressLine")), "10.0.0.5:" + port + key);
  EXPECT_EQ(*host.server().activePairingURI().get(), link);
  QTest::mouseClick(&child<QAbstractButton>(*sheet, "newPin"), Qt::LeftButton);
  EXPECT_EQ(PairingURI::parse(*host.server().activePairingURI().get())->host, "10.0.0.5");
}

TEST_F(QrSheetTest, AViewerThatPairsThroughTheWindowEndsItAtOnce) {
  auto sheet = open();
  ASSERT_TRUE(runQtEventsUntil([&] { return host.server().isListening().get(); }));
  const PairingURI link = *PairingURI::parse(*host.server().activePairingURI().get());

  TemporaryFolder viewerHome;
  // The viewer gets a keychain and folder of its own, so its identity is separate from the host's.
  KeychainStore viewerKeychain{std::make_shared<platform::FileSecretStore>(viewerHome.path() / "secrets")};
  PairingEnvironment environment;
  environment.identity = [&] { return viewerKeychain.loadOrCreateClientIdentity(); };
  ui::PairingClient client(sheetTestMain(), environment);
  // Empty while the pairing is still running, so the wait below can tell an unfinished attempt
  // from a failed one.
  std::optional<bool> paired;
  client.pair("127.0.0.1", link.port, link.pin, link.serverPubB64, "Phone",
              [&](platform::Outcome<HostProfile> outcome) { paired = outcome.ok(); });
  ASSERT_TRUE(runQtEventsUntil([&] { return paired.has_value(); }));
  EXPECT_TRUE(*paired);
  // No time has been moved in this test, so the pairing itself must have ended the window, not the
  // countdown.
  EXPECT_FALSE(sheet->showsActiveWindow());
  EXPECT_TRUE(shown(child<QWidget>(*sheet, "expiredState")));
}

}  // namespace
}  // namespace varnox::test
