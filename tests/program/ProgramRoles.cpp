#include "tests/program/ProgramRoles.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "app/VarnoxProgram.hpp"
#include "core/model/UserPreferences.hpp"
#include "tests/program/ProgramDriver.hpp"
#include "tests/program/ScreenPatch.hpp"
#include "tests/viewer/session/VideoSurfaces.hpp"
#include "ui/session/SessionView.hpp"
#include "viewer/session/DesktopCanvas.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox::test {
namespace {

constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t blue = 0x0000ff;
// The host paints the right third of its screen, where none of the
// program's windows lie, and the viewer looks at the middle of that part.
constexpr int paintedLeft = 1280;
constexpr double lookedAtX = 0.9;

bool isRed(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; }
bool isBlue(QRgb pixel) { return qBlue(pixel) > 200 && qRed(pixel) < 60 && qGreen(pixel) < 60; }

// The facts, named once.
namespace fact {
constexpr const char* pairing = "pairing";  // "<address> <port> <pin>"
constexpr const char* presetChanged = "preset-changed";
constexpr const char* repainted = "repainted";
constexpr const char* disconnected = "disconnected";
}  // namespace fact

// The host: shows its pairing QR sheet, tells the viewer the address and the
// PIN it shows, paints part of its screen red, sees the viewer stream, paints
// blue once the viewer changed its preset, and sees the viewer go.
void hostScript(ProgramDriver& driver) {
  QWidget& window = *driver.await("dashboard").window();
  QWidget& card = driver.await("thisComputerHostCard");
  driver.choose("showHostQr");
  QWidget& sheet = driver.await("pairingQrSheet");
  driver.waitUntil(
      [&] {
        auto* status = driver.find<QLabel>("hostStatus", &card);
        return status != nullptr && status->text().startsWith("Listening");
      },
      "the host listening");
  QLabel* pin = nullptr;
  QLabel* address = nullptr;
  driver.waitUntil(
      [&] {
        pin = driver.find<QLabel>("pin", &sheet);
        address = driver.find<QLabel>("addressLine", &sheet);
        return pin != nullptr && address != nullptr && pin->text().size() == 6 && address->text().contains(':');
      },
      "the pairing PIN and address");
  driver.screenshot(*sheet.window(), "1-pairing-qr-sheet");

  // "192.168.50.1:48111  ·  Key …"
  const QString line = address->text();
  const QString host = line.section(':', 0, 0);
  const QString port = line.section(':', 1).section(' ', 0, 0);

  ScreenPatch patch(std::getenv("DISPLAY"), paintedLeft, 0, 1920 - paintedLeft, 1080, red);
  driver.exchange().post(fact::pairing, (host + " " + port + " " + pin->text()).toStdString());

  QWidget& kick = driver.await("disconnectClient", &card);
  driver.waitUntil(
      [&] {
        auto* status = driver.find<QLabel>("hostStatus", &card);
        return status != nullptr && status->text().startsWith("Streaming to");
      },
      "the host streaming");
  driver.screenshot(window, "2-streaming");

  driver.awaitFact(fact::presetChanged);
  patch.paint(blue);
  driver.exchange().post(fact::repainted);

  driver.awaitFact(fact::disconnected);
  driver.waitUntil([&] { return !kick.isVisible(); }, "the host without a viewer");
  driver.screenshot(window, "3-viewer-gone");
}

// The colour of the remote picture where the host painted.
QRgb pictureAtPaintedPart(ui::SessionView& session) {
  QImage picture = test::onScreen(session.desktop());
  if (picture.isNull()) return 0;
  return picture.pixel(static_cast<int>(picture.width() * lookedAtX), picture.height() / 2);
}

// The pill folds away on its own a while after connecting and after its
// settings close; a click opens it again, and its buttons are there at once.
void openPill(ProgramDriver& driver, ui::SessionView& session) {
  driver.click(driver.await("collapsedPill", &session));
}

// The viewer: pairs from the direct pairing sheet with what the host's sheet
// shows, connects from the dashboard card, sees the host's red, opens the
// pill and picks another preset, sees the host's blue and disconnects.
void viewerScript(ProgramDriver& driver) {
  QWidget& window = *driver.await("dashboard").window();
  driver.screenshot(window, "1-dashboard");

  std::istringstream pairing(driver.awaitFact(fact::pairing));
  std::string address, port, pin;
  pairing >> address >> port >> pin;
  driver.choose("pairLanHost");
  QWidget& sheet = driver.await("directPairSheet");
  driver.type(driver.await<QLineEdit>("hostAddress", &sheet), QString::fromStdString(address));
  driver.type(driver.await<QLineEdit>("port", &sheet), QString::fromStdString(port));
  driver.type(driver.await<QLineEdit>("pin", &sheet), QString::fromStdString(pin));
  driver.screenshot(*sheet.window(), "2-direct-pairing-sheet");
  driver.click(driver.await("pairHost", &sheet));

  QWidget& grid = driver.await("directGrid");
  driver.await("connect", &grid);
  driver.waitUntil([&] { return driver.find("directPairSheet") == nullptr; }, "the pairing sheet closed");
  driver.screenshot(window, "3-paired");
  driver.click(driver.await("connect", &grid));

  auto& session = driver.await<ui::SessionView>("sessionView");
  driver.waitUntil([&] { return isRed(pictureAtPaintedPart(session)); }, "the host's red in the session view");
  driver.waitUntil([&] { return driver.find("connectionOverlay", &session) == nullptr; },
                   "the session shown as connected");
  driver.screenshot(window, "4-host-screen");

  openPill(driver, session);
  driver.click(driver.await("streamSettings", &session));
  QWidget& popover = *driver.await("streamSettingsPopover").window();
  driver.screenshot(popover, "5-stream-settings");
  driver.click(driver.await("preset_low_bw", &popover));
  driver.waitUntil(
      [&] {
        const UserPreferences preferences = session.controller().preferences().get();
        return preferences.maxFps == 30 && preferences.bitrateMbps == 4;
      },
      "the low-bandwidth preset in force");
  // The popover closes as popups do; it is deleted then.
  QTest::keyClick(&popover, Qt::Key_Escape);
  driver.waitUntil([&] { return driver.find("settingsPopoverWindow") == nullptr; }, "the stream settings closed");
  driver.exchange().post(fact::presetChanged);

  driver.awaitFact(fact::repainted);
  driver.waitUntil([&] { return isBlue(pictureAtPaintedPart(session)); }, "the host's blue after the preset");
  driver.screenshot(window, "6-after-preset");

  openPill(driver, session);
  driver.click(driver.await("disconnect", &session));
  driver.waitUntil([&] { return driver.find("sessionView") == nullptr && driver.find("directGrid") != nullptr; },
                   "the dashboard back");
  driver.exchange().post(fact::disconnected);
  driver.screenshot(window, "7-disconnected");
}

struct Role {
  std::string name;
  std::string other;
  std::filesystem::path exchange;
  bool failed = false;
};

Role& thisRole() {
  static Role role;
  return role;
}

void runScript() {
  Role& role = thisRole();
  ProgramDriver driver(role.name, role.other, RoleExchange(role.exchange));
  try {
    if (role.name == "host") {
      hostScript(driver);
    } else {
      viewerScript(driver);
    }
  } catch (const std::exception& error) {
    role.failed = true;
    std::fprintf(stderr, "%s: %s\n", role.name.c_str(), error.what());
    driver.exchange().postFailure(role.name, error.what());
  }
  QCoreApplication::quit();
}

// Runs when the program makes its application object: the script starts
// once the event loop runs, after what the program itself queued at launch.
void queueScript() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QTimer::singleShot(0, QCoreApplication::instance(), runScript); },
      Qt::QueuedConnection);
}

}  // namespace

int runProgramRole(const std::string& role, const std::filesystem::path& exchange, char* program) {
  thisRole() = Role{role, role == "host" ? "viewer" : "host", exchange};
  qAddPreRoutine(queueScript);
  char* argv[] = {program, nullptr};
  const int code = app::runVarnoxProgram(1, argv);
  if (code != 0) return code;
  return thisRole().failed ? 1 : 0;
}

}  // namespace varnox::test
