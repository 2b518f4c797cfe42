#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/model/HostProfile.hpp"
#include "core/model/UserPreferences.hpp"

namespace varnox {
class DesktopCanvas;
class SessionController;
namespace platform {
class MainScheduler;
class ScheduledWork;
}  // namespace platform
}  // namespace varnox

namespace varnox::ui {

class HostPinUnlockOverlay;
class TopPillBar;

namespace session {
class ConnectionCard;
class LiveStatsHudPill;
class SessionToast;
}  // namespace session

// The interface of one viewer session: the remote desktop, and over it the
// statistics line, the control pill, the connection card, the host PIN
// prompt and the toast line. It makes the session's engine once, starts it
// when it comes on screen and stops it when it leaves the screen (removed,
// hidden, or its window closed); it only reads the engine's state and calls
// its operations. Files dropped on the desktop go to the host (the desktop
// takes the drops itself). While it is on screen it takes the whole window:
// a notice at the foot of the window waits until the session ends, so that
// a picture that fits the window is shown pixel for pixel. Main thread only.
class SessionView : public QWidget {
 public:
  // Makes the engine of a session, not yet connected, from the host, the
  // remote system's name and the preferences to start from.
  using EngineFactory = std::function<std::shared_ptr<SessionController>(
      const HostProfile& host, const std::string& remoteOs, const UserPreferences& preferences)>;
  struct Environment {
    EngineFactory makeEngine;
    // The scheduler the engine runs its timed work on (a monotonic clock).
    platform::MainScheduler& scheduler;
  };

  // The pill collapses this long after its last reveal.
  static constexpr std::chrono::milliseconds pillAutoHide{3000};

  // `onClose` tells the creator that the user ended the session (Back,
  // Disconnect, Cancel on the PIN prompt): it runs from the event loop just
  // after the engine was stopped, and may remove and delete the view.
  SessionView(const HostProfile& host, const std::string& remoteOs, const UserPreferences& preferences,
              std::function<void()> onClose, Environment environment, QWidget* parent = nullptr);
  ~SessionView() override;
  SessionView(const SessionView&) = delete;
  SessionView& operator=(const SessionView&) = delete;

  SessionController& controller() const { return *controller_; }

  // Whether the pill shows its expanded form (it also does while the
  // session is not connected or its settings are open).
  bool pillExpanded() const { return pillExpanded_; }
  // Expands the pill and, with autoHide, collapses it again 3 s later
  // unless a newer reveal came first.
  void revealPillTemporarily(bool autoHide);
  // The close action: stops the engine, then tells the creator.
  void closeSession();
  // Full screen of the window the session is in, on and off; also F11 and
  // Ctrl+Super+F.
  void toggleFullScreen();

  // The layers, for the window's tests.
  DesktopCanvas& desktop() const { return *desktop_; }
  session::LiveStatsHudPill& statsOverlay() const { return *stats_; }
  TopPillBar& pill() const { return *pill_; }
  session::ConnectionCard& connectionOverlay() const { return *card_; }
  // The PIN prompt while it is shown.
  HostPinUnlockOverlay* pinOverlay() const;
  session::SessionToast& toast() const { return *toast_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void comeOnScreen();
  void leaveScreen();
  void setPillExpanded(bool expanded);
  void sync();
  void syncPinOverlay(bool shown);
  void relayout();
  void hideWindowFoot();
  double backingScale() const;

  std::shared_ptr<SessionController> controller_;
  std::function<void()> onClose_;
  platform::MainScheduler& scheduler_;
  bool pillExpanded_ = true;
  std::shared_ptr<platform::ScheduledWork> hidePillTask_;
  // Between coming on screen and leaving it.
  bool onScreen_ = false;

  DesktopCanvas* desktop_ = nullptr;
  session::LiveStatsHudPill* stats_ = nullptr;
  TopPillBar* pill_ = nullptr;
  session::ConnectionCard* card_ = nullptr;
  QPointer<HostPinUnlockOverlay> pinOverlay_;
  // The window's status bar, hidden while the session is on screen.
  QPointer<QWidget> hiddenFoot_;
  session::SessionToast* toast_ = nullptr;
};

}  // namespace varnox::ui
