/*
 * Plays a user at the real viewer program, clicking and typing in its widgets on cues the
 * benchmark leaves as files in the exchange folder. runGlassViewer stores that folder and
 * registers queueScript before it starts the program, so runScript runs on the GUI thread inside
 * the program's event loop. The script pairs once, then connects and disconnects in numbered
 * rounds, posting a fact after each step, until "quit" appears. Waits in Driver keep processing
 * events, since the interface they watch runs on the same thread.
 */
#include "bench/e2e/GlassViewerRole.hpp"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/VarnoxProgram.hpp"
#include "bench/e2e/GlassExchange.hpp"
#include "ui/session/SessionView.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox::bench {
namespace {

// Limits each waitUntil separately, not the script as a whole; awaitFact has no limit.
constexpr std::chrono::seconds patience{60};

// Leaves a step from any depth when a wait runs out; runScript catches it and reports its text.
class StepFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Finds widgets by object name and waits while the event loop runs.
class Driver {
 public:
  explicit Driver(GlassExchange exchange) : exchange_(std::move(exchange)) {}

  // Hidden widgets count as absent, which lets callers take a null result to mean closed or gone.
  // The scope itself can match, not only its children, and a widget of the right name but another
  // type is passed over.
  template <typename T = QWidget>
  T* find(const QString& name, QWidget* scope = nullptr) const {
    const QWidgetList roots = scope != nullptr ? QWidgetList{scope} : QApplication::topLevelWidgets();
    for (QWidget* root : roots) {
      if (root->objectName() == name && root->isVisible())
        if (auto* match = dynamic_cast<T*>(root)) return match;
      for (QWidget* child : root->findChildren<QWidget*>(name))
        if (child->isVisible())
          if (auto* match = dynamic_cast<T*>(child)) return match;
    }
    return nullptr;
  }

  // The reference stays good only while the interface keeps the widget, so look it up again after
  // a step that may close it.
  template <typename T = QWidget>
  T& await(const QString& name, QWidget* scope = nullptr) {
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name, scope)) != nullptr; }, "\"" + name.toStdString() + "\" shown");
    return *found;
  }

  void waitUntil(const std::function<bool()>& condition, const std::string& what) {
    std::fprintf(stderr, "glass viewer: waiting for %s\n", what.c_str());
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > giveUp) throw StepFailed("never came about: " + what);
      QTest::qWait(20);
    }
  }

  // Does not look for "quit", which runScript heeds only between rounds.
  std::string awaitFact(const std::string& fact) {
    std::optional<std::string> value;
    // The benchmark may take minutes between two commands.
    while (!(value = exchange_.read(fact))) QTest::qWait(20);
    return *value;
  }

  void click(QWidget& widget) { QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.rect().center()); }

  // Selecting all and deleting first makes the text replace what the field held: typing 9000 after
  // a preset 80 could otherwise give 809000.
  void type(QWidget& field, const QString& text) {
    field.setFocus(Qt::OtherFocusReason);
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClicks(&field, text);
  }

  // An action is no QWidget, so find() cannot reach it; this searches the visible top-level
  // windows and triggers it without opening a menu.
  void choose(const QString& name) {
    QAction* action = nullptr;
    waitUntil(
        [&] {
          for (QWidget* root : QApplication::topLevelWidgets())
            if (root->isVisible() && (action = root->findChild<QAction*>(name)) != nullptr) return true;
          return false;
        },
        "the command \"" + name.toStdString() + "\"");
    action->trigger();
  }

  const GlassExchange& exchange() const { return exchange_; }

 private:
  GlassExchange exchange_;
};

// The "pairing" fact is three words split by white space: address, port and PIN. "paired" is
// posted only once the grid offers a connect button and the sheet has gone.
void pair(Driver& driver) {
  std::istringstream pairing(driver.awaitFact("pairing"));
  std::string address, port, pin;
  pairing >> address >> port >> pin;
  driver.await("dashboard");
  driver.choose("pairLanHost");
  QWidget& sheet = driver.await("directPairSheet");
  driver.type(driver.await<QLineEdit>("hostAddress", &sheet), QString::fromStdString(address));
  driver.type(driver.await<QLineEdit>("port", &sheet), QString::fromStdString(port));
  driver.type(driver.await<QLineEdit>("pin", &sheet), QString::fromStdString(pin));
  driver.click(driver.await("pairHost", &sheet));
  QWidget& grid = driver.await("directGrid");
  driver.await("connect", &grid);
  driver.waitUntil([&] { return driver.find("directPairSheet") == nullptr; }, "the pairing sheet closed");
  driver.exchange().post("paired");
}

// Connects from the card and shows the session over the whole screen, as a
// user who watches closely does (F11).
void connect(Driver& driver) {
  QWidget& grid = driver.await("directGrid");
  driver.click(driver.await("connect", &grid));
  auto& session = driver.await<ui::SessionView>("sessionView");
  driver.waitUntil([&] { return session.controller().phase().get().isConnected(); }, "the session connected");
  QWidget* window = session.window();
  const QRect screen = window->screen()->geometry();
  window->showFullScreen();
  // Without a window manager nobody answers the request: the window then
  // takes the screen itself.
  const auto askedAt = std::chrono::steady_clock::now();
  while (window->geometry() != screen && std::chrono::steady_clock::now() - askedAt < std::chrono::seconds(2))
    QTest::qWait(20);
  if (window->geometry() != screen) window->setGeometry(screen);
  driver.waitUntil([&] { return window->geometry() == screen; }, "the window over the whole screen");
  std::fprintf(stderr, "glass viewer: the session view is %dx%d in a window of %dx%d\n", session.width(),
               session.height(), window->width(), window->height());
  // The phase can read connected while the overlay still covers the picture, so both must hold
  // before the round is announced.
  driver.waitUntil([&] { return driver.find("connectionOverlay", &session) == nullptr; },
                   "the session shown as connected");
}

void disconnect(Driver& driver) {
  auto& session = driver.await<ui::SessionView>("sessionView");
  driver.click(driver.await("collapsedPill", &session));
  // Awaited only after the click on the pill, since the button has to be visible to be found.
  driver.click(driver.await("disconnect", &session));
  // Searches by name instead of using `session`, whose view may be destroyed by now.
  driver.waitUntil([&] { return driver.find("sessionView") == nullptr && driver.find("directGrid") != nullptr; },
                   "the dashboard back");
}

bool& failed() {
  static bool value = false;
  return value;
}

std::filesystem::path& exchangeFolder() {
  static std::filesystem::path folder;
  return folder;
}

void runScript() {
  Driver driver{GlassExchange(exchangeFolder())};
  try {
    pair(driver);
    // Posted facts stay in the folder, so each round needs its own names: connect-1, connected-1,
    // disconnect-1, disconnected-1, then connect-2. A plain "connect" would still be there in
    // round 2 and start it at once.
    for (int round = 1;; ++round) {
      const std::string connectFact = "connect-" + std::to_string(round);
      while (!driver.exchange().read(connectFact)) {
        if (driver.exchange().read("quit")) {
          QCoreApplication::quit();
          return;
        }
        QTest::qWait(20);
      }
      connect(driver);
      driver.exchange().post("connected-" + std::to_string(round));
      driver.awaitFact("disconnect-" + std::to_string(round));
      disconnect(driver);
      driver.exchange().post("disconnected-" + std::to_string(round));
    }
  } catch (const std::exception& error) {
    // Caught here because exceptions must not pass through Qt's event loop. The flag sets the exit
    // code, while the posted fact ends the benchmark's own wait.
    failed() = true;
    std::fprintf(stderr, "glass viewer: %s\n", error.what());
    driver.exchange().postFailure(error.what());
  }
  // Reached only after a failure, as the loop above otherwise ends by returning.
  QCoreApplication::quit();
}

// Qt calls this while the application object is still being constructed, before there are windows
// to drive. The queued call waits until events are processed, and the zero timer then starts the
// script from a later turn of the loop.
void queueScript() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QTimer::singleShot(0, QCoreApplication::instance(), runScript); },
      Qt::QueuedConnection);
}

}  // namespace

// The program sees only its own name as an argument. Its non-zero exit code takes precedence; a
// failed script turns a clean exit into 1.
int runGlassViewer(const std::filesystem::path& exchange, char* program) {
  exchangeFolder() = exchange;
  qAddPreRoutine(queueScript);
  char* argv[] = {program, nullptr};
  const int code = app::runVarnoxProgram(1, argv);
  if (code != 0) return code;
  return failed() ? 1 : 0;
}

}  // namespace varnox::bench
