#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/dispatch/Observable.hpp"
#include "viewer/session/LockedPointerMotion.hpp"
#include "viewer/session/RemoteCursor.hpp"
#include "viewer/session/VideoGeometry.hpp"
#include "viewer/session/VideoPath.hpp"

class QKeyEvent;

namespace varnox {

class SessionController;
class OverlayMirror;
class VideoSurface;

// The remote desktop of one session: shows the session's video, filling the
// space it is given, in a native window of the path chosen for this
// machine, with the widgets laid over it drawn over the video; and while
// it has the keyboard focus turns what the
// local user does with keyboard, pointer and wheel into input for the host.
// Keys go as the evdev codes of the keys pressed, left and right apart;
// pointer positions as fractions of the picture where it is letterboxed.
// It keeps Ctrl+Alt+G (pointer lock) and Ctrl+Alt+S (statistics) for the
// viewer, lets Super+Q, Super+comma, Ctrl+Super+F and F11 go to the
// application's own shortcuts, and sends every other shortcut to the host.
// It takes the pointer lock while the controller's gamingMode is on, shows
// the host's cursor image, and sends files dropped on it.
//
// Every motion event counts, so it turns off Qt's merging of queued motion
// events for the application.
class DesktopCanvas : public QWidget {
 public:
  // Attaches the controller's renderer to its video surface, made for
  // `path` (without one, the path chosen for this machine). The controller
  // is held weakly: once it is gone nothing is sent.
  explicit DesktopCanvas(const std::shared_ptr<SessionController>& controller, QWidget* parent = nullptr,
                         std::optional<VideoPath> path = std::nullopt);
  ~DesktopCanvas() override;
  DesktopCanvas(const DesktopCanvas&) = delete;
  DesktopCanvas& operator=(const DesktopCanvas&) = delete;

  VideoSurface& videoSurface() { return *videoSurface_; }
  // A widget laid over the canvas (a sibling above it, or a child of one)
  // that is to be seen over the video; it keeps taking its own input.
  void showOverlay(QWidget* overlay);
  // The keyboard and pointer are grabbed, the cursor hidden, and motion
  // goes to the host as relative deltas.
  bool isPointerLocked() const { return locked_; }

  // The canvas calls these itself as the controller's gamingMode and
  // remoteCursor change.
  // Takes the lock only in the active window; a lock that cannot be taken
  // turns gamingMode off again.
  void syncGamingPointerLock(bool wanted);
  // With notifyController, gamingMode goes off too.
  void releasePointerLock(bool notifyController);
  void updateRemoteCursor(std::optional<RemoteCursor> cursor);

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::shared_ptr<SessionController> controller() const { return controller_.lock(); }
  NormalizedPoint normalizedPosition(QPointF position) const;
  void reportViewport();
  void sendButton(QMouseEvent* event, bool pressed);
  // Whether the press was the shortcut of an application command.
  bool passToApplication(QKeyEvent* event);
  bool handleLocalViewerHotkey(QKeyEvent* event);
  void sendReleaseAll();
  void focusLost();
  bool grabInput();
  void unlock();
  QPointF centre() const;
  void warpToCentre();
  void applyCursor();

  std::weak_ptr<SessionController> controller_;
  // Owned by its container, a child of the canvas.
  VideoSurface* videoSurface_ = nullptr;
  OverlayMirror* overlays_ = nullptr;
  // The code sent for each key held down, by its X keycode, so that its
  // release matches its press whatever changed meanwhile.
  std::map<std::uint32_t, std::uint16_t> pressedKeys_;
  std::optional<RemoteCursor> currentRemoteCursor_;
  bool locked_ = false;
  bool cursorHiddenByUs_ = false;
  LockedPointerMotion lockedMotion_;
  platform::ObservationToken gamingModeObserver_;
  platform::ObservationToken remoteCursorObserver_;
};

}  // namespace varnox
