/*
 * Carries keys, pointer motion, buttons, scrolling and dropped files from a Qt widget to the
 * session controller, and hosts the video picture with its overlays. Key events first pass the
 * local shortcut tests; the rest are translated from native scan codes and remembered until
 * released. Pointer input is either an absolute position over the picture or, while the pointer is
 * locked, relative motion. The lock follows the controller's gaming mode through an observer, and
 * losing focus ends both. Focus loss and local shortcuts also tell the host to release what is
 * held.
 */
#include "viewer/session/DesktopCanvas.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

#include "viewer/session/DesktopKeys.hpp"
#include "viewer/session/OverlayMirror.hpp"
#include "viewer/session/SessionController.hpp"
#include "viewer/session/VideoSurface.hpp"

namespace varnox {
namespace {

// X11's Lock modifier bit in a key event's state.
constexpr quint32 capsLockMask = 1u << 1;

// Scroll units per point of a precise delta, and per line of a wheel notch.
constexpr float preciseScrollFactor = 3.2f;
constexpr float lineScrollFactor = 42.0f;
// Scrolling must exceed this on at least one axis to be sent, so a zero delta sends nothing.
constexpr float scrollThreshold = 0.01f;
// What a viewport smaller than this is: not yet laid out.
constexpr int minReportedWidth = 200;
constexpr int minReportedHeight = 140;

DesktopModifiers modifiersOf(const QKeyEvent& event) {
  Qt::KeyboardModifiers held = event.modifiers();
  DesktopModifiers modifiers;
  modifiers.shift = held.testFlag(Qt::ShiftModifier);
  modifiers.control = held.testFlag(Qt::ControlModifier);
  modifiers.alt = held.testFlag(Qt::AltModifier);
  modifiers.super = held.testFlag(Qt::MetaModifier);
  // Qt's modifier flags have no Caps Lock, so it is read from the native state.
  modifiers.capsLock = (event.nativeModifiers() & capsLockMask) != 0;
  return modifiers;
}

std::optional<MouseButton> remoteButton(Qt::MouseButton button) {
  switch (button) {
    case Qt::NoButton:
      return std::nullopt;
    case Qt::LeftButton:
      return MouseButton::left;
    case Qt::RightButton:
      return MouseButton::right;
    case Qt::BackButton:
      return MouseButton::back;
    case Qt::ForwardButton:
      return MouseButton::forward;
    // The middle button and any extra button not named above are sent as middle.
    default:
      return MouseButton::middle;
  }
}

}  // namespace

DesktopCanvas::DesktopCanvas(const std::shared_ptr<SessionController>& controller, QWidget* parent,
                             std::optional<VideoPath> path)
    : QWidget(parent), controller_(controller) {
  // Without this Qt merges pointer moves that arrive close together. The setting holds for the
  // whole application, not just this widget.
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAcceptDrops(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  videoSurface_ = makeVideoSurface(path.value_or(thisMachine().path)).release();
  // The container takes ownership of the window, hence the release() above.
  QWidget* container = QWidget::createWindowContainer(&videoSurface_->window(), this);
  // The canvas takes every event over the picture.
  container->setAttribute(Qt::WA_TransparentForMouseEvents);
  container->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(container);
  overlays_ =
      new OverlayMirror(*this, [surface = videoSurface_](std::vector<OverlayImage> overlays, const QRegion& changed) {
        surface->setOverlays(std::move(overlays), changed);
      });
  controller->rendererBox().attach(*videoSurface_);

  gamingModeObserver_ = controller->gamingMode().observe([this](bool wanted) { syncGamingPointerLock(wanted); });
  remoteCursorObserver_ = controller->remoteCursor().observe(
      [this](const std::optional<RemoteCursor>& cursor) { updateRemoteCursor(cursor); });
  updateRemoteCursor(controller->remoteCursor().get());
  // A canvas under construction is not visible, so if gaming mode is already on the lock fails
  // here and the mode is queued to be switched off.
  syncGamingPointerLock(controller->gamingMode().get());
}

// The observers go first, so that neither can call into a canvas being torn down. The unlock
// matters because the hidden cursor is an override for the whole application and would outlive the
// widget.
DesktopCanvas::~DesktopCanvas() {
  gamingModeObserver_.reset();
  remoteCursorObserver_.reset();
  unlock();
}

void DesktopCanvas::showOverlay(QWidget* overlay) { overlays_->add(overlay); }

// Qt asks with ShortcutOverride before it runs a shortcut. Accepting makes the key arrive as an
// ordinary key press; ignoring lets the shortcut run. The answer is in the event's accepted flag,
// so the return value is true either way.
bool DesktopCanvas::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (passToApplication(key)) {
      key->ignore();
    } else {
      // Every other shortcut is the host's, not the local menus'.
      key->accept();
    }
    return true;
  }
  return QWidget::event(event);
}

// Tab and Backtab are keys of the remote desktop, not a way out of it.
bool DesktopCanvas::focusNextPrevChild(bool) { return false; }

// Not a pure test: a match also releases the host's keys, since the shortcut's modifiers were
// already sent there as presses. Quit and settings give up the pointer lock as well, because the
// user needs the pointer locally.
bool DesktopCanvas::passToApplication(QKeyEvent* event) {
  switch (localShortcut(event->key(), modifiersOf(*event))) {
    case DesktopKeyRole::quit:
    case DesktopKeyRole::settings:
      sendReleaseAll();
      releasePointerLock(true);
      return true;
    case DesktopKeyRole::fullScreen:
      // The lock stays.
      sendReleaseAll();
      return true;
    default:
      return false;
  }
}

// Returns true when the key was used up here, including repeats that do nothing, so that
// keyPressEvent does not send it to the host.
bool DesktopCanvas::handleLocalViewerHotkey(QKeyEvent* event) {
  DesktopKeyRole role = viewerHotkey(event->key(), modifiersOf(*event));
  if (role == DesktopKeyRole::remote) return false;
  // Holding the keys does not flip the toggle back and forth.
  if (event->isAutoRepeat()) return true;
  sendReleaseAll();
  if (std::shared_ptr<SessionController> owner = controller()) {
    if (role == DesktopKeyRole::toggleGamingMode) {
      owner->toggleGamingMode();
    } else {
      owner->toggleStatsHud();
    }
  }
  return true;
}

void DesktopCanvas::keyPressEvent(QKeyEvent* event) {
  if (handleLocalViewerHotkey(event)) return;
  std::shared_ptr<SessionController> owner = controller();
  std::uint32_t keycode = event->nativeScanCode();
  std::optional<std::uint16_t> code = evdevForKeycode(keycode, owner && owner->smartCmdToCtrl().get());
  if (!code) return;
  // A repeat is one more press, as the keyboard itself gives it.
  pressedKeys_.try_emplace(keycode, *code);
  // Sends the code stored at the first press, not the one just translated. If the Cmd-to-Ctrl
  // preference changes while a key is held, its repeats and its release still name the key the
  // host saw go down.
  if (owner) owner->sendKeyCode(pressedKeys_.at(keycode), true);
}

void DesktopCanvas::keyReleaseEvent(QKeyEvent* event) {
  // The releases between repeats are Qt's, not the keyboard's.
  if (event->isAutoRepeat()) return;
  std::shared_ptr<SessionController> owner = controller();
  std::uint32_t keycode = event->nativeScanCode();
  std::optional<std::uint16_t> code;
  if (auto held = pressedKeys_.find(keycode); held != pressedKeys_.end()) {
    code = held->second;
    pressedKeys_.erase(held);
  } else {
    // A key with no recorded press, such as one held when focus loss cleared the map, is
    // translated afresh.
    code = evdevForKeycode(keycode, owner && owner->smartCmdToCtrl().get());
  }
  if (code && owner) owner->sendKeyCode(*code, false);
}

void DesktopCanvas::mouseMoveEvent(QMouseEvent* event) {
  std::shared_ptr<SessionController> owner = controller();
  if (locked_) {
    LockedPointerMotion::Step step = lockedMotion_.moved(event->position(), centre());
    auto dx = static_cast<float>(step.delta.x());
    auto dy = static_cast<float>(step.delta.y());
    if ((dx != 0 || dy != 0) && owner) owner->sendPointerRawRel(dx, dy);
    // Moving the cursor back to the centre keeps it from running into the screen's edge, where
    // motion would stop.
    if (step.warp) warpToCentre();
    return;
  }
  if (!owner) return;
  NormalizedPoint at = normalizedPosition(event->position());
  owner->sendPointerAbs(at.nx, at.ny);
}

// Without a controller or renderer the picture size stays at its default. Position and widget size
// are scaled alike: at a ratio of 2, x = 100 in a canvas 800 wide becomes 200 of 1600.
NormalizedPoint DesktopCanvas::normalizedPosition(QPointF position) const {
  GlVideoRenderer::VideoSize picture;
  if (std::shared_ptr<SessionController> owner = controller())
    if (std::shared_ptr<GlVideoRenderer> renderer = owner->rendererBox().renderer())
      picture = renderer->currentVideoSize();
  // The picture is placed on the video surface's pixels.
  const qreal ratio = devicePixelRatioF();
  return normalizedPointer(position.x() * ratio, position.y() * ratio, width() * ratio, height() * ratio, picture.width,
                           picture.height);
}

void DesktopCanvas::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  sendButton(event, true);
}

void DesktopCanvas::mouseReleaseEvent(QMouseEvent* event) { sendButton(event, false); }

void DesktopCanvas::sendButton(QMouseEvent* event, bool pressed) {
  std::optional<MouseButton> button = remoteButton(event->button());
  std::shared_ptr<SessionController> owner = controller();
  if (!button || !owner) return;
  std::optional<NormalizedPoint> at;
  // While locked the pointer has no meaningful position, so the button goes without one.
  if (!locked_) at = normalizedPosition(event->position());
  owner->sendPointerButton(*button, pressed, at);
}

// Prefers pixel deltas, as touchpads give them, and falls back to the wheel angle, where 120 units
// make one notch. At speed 1, 10 pixels give 32 scroll units, one notch gives 42, and a quarter
// notch of 30 gives 10.5.
void DesktopCanvas::wheelEvent(QWheelEvent* event) {
  std::shared_ptr<SessionController> owner = controller();
  if (!owner) return;
  auto speed = static_cast<float>(owner->preferences().get().scrollSpeed);
  QPoint pixels = event->pixelDelta();
  float dx = 0;
  float dy = 0;
  if (!pixels.isNull()) {
    dx = speed * preciseScrollFactor * static_cast<float>(pixels.x());
    dy = speed * preciseScrollFactor * static_cast<float>(pixels.y());
  } else {
    QPoint eighths = event->angleDelta();
    dx = speed * lineScrollFactor * (static_cast<float>(eighths.x()) / 120.0f);
    dy = speed * lineScrollFactor * (static_cast<float>(eighths.y()) / 120.0f);
  }
  if (std::abs(dx) > scrollThreshold || std::abs(dy) > scrollThreshold) owner->sendScrollHiRes(dx, dy);
}

void DesktopCanvas::sendReleaseAll() {
  if (std::shared_ptr<SessionController> owner = controller()) owner->sendReleaseAll();
}

void DesktopCanvas::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // The window losing its activation is told apart, once, below.
  if (event->reason() != Qt::ActiveWindowFocusReason) focusLost();
}

void DesktopCanvas::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // This event comes on activation too, hence the check that the window is now inactive.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) focusLost();
}

void DesktopCanvas::focusLost() {
  // Keys still held arrive as releases elsewhere; the host lets go of them here.
  pressedKeys_.clear();
  releasePointerLock(true);
  sendReleaseAll();
}

void DesktopCanvas::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
  reportViewport();
}

void DesktopCanvas::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Only the lock is dropped; the controller's gaming mode is left as it is.
  releasePointerLock(false);
}

void DesktopCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  reportViewport();
}

// Both sides must exceed their minimum: 201 by 141 is reported, 200 by 900 is not. The size is in
// logical pixels, with the screen's scale passed beside it, or 2 when no screen is known.
void DesktopCanvas::reportViewport() {
  if (!(width() > minReportedWidth && height() > minReportedHeight)) return;
  qreal scale = 2;
  if (QScreen* shown = screen()) {
    scale = shown->devicePixelRatio();
  } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
    scale = primary->devicePixelRatio();
  }
  if (std::shared_ptr<SessionController> owner = controller())
    owner->viewportDidChange({static_cast<double>(width()), static_cast<double>(height())}, scale);
}

// Brings the lock in line with the wanted mode and does nothing when they already agree. That also
// ends the round trip when releasePointerLock unlocks first and then switches the mode off.
void DesktopCanvas::syncGamingPointerLock(bool wanted) {
  if (wanted == locked_) return;
  if (!wanted) {
    unlock();
    return;
  }
  if (isVisible() && isActiveWindow() && grabInput()) {
    locked_ = true;
    if (!cursorHiddenByUs_) {
      // Override cursors stack, so the flag pairs this one push with one restore in unlock.
      QGuiApplication::setOverrideCursor(Qt::BlankCursor);
      cursorHiddenByUs_ = true;
    }
    setFocus(Qt::OtherFocusReason);
    if (lockedMotion_.begin(mapFromGlobal(QCursor::pos(screen())), centre())) warpToCentre();
    return;
  }
  // Not retried: the wish is taken back, once the current work is done.
  QTimer::singleShot(0, this, [this] {
    // The mode is read again because it may have changed before the timer fired. With the canvas
    // as the timer's context, destroying it cancels the call.
    std::shared_ptr<SessionController> owner = controller();
    if (owner && owner->gamingMode().get()) owner->setGamingMode(false);
  });
}

// All or nothing: if the mouse grab fails, the keyboard grab already made is undone. There is no
// window handle until the native window exists.
bool DesktopCanvas::grabInput() {
  QWindow* handle = window()->windowHandle();
  if (!handle) return false;
  if (!handle->setKeyboardGrabEnabled(true)) return false;
  if (!handle->setMouseGrabEnabled(true)) {
    handle->setKeyboardGrabEnabled(false);
    return false;
  }
  // The canvas, not a control laid over it, gets every event while locked.
  grabKeyboard();
  grabMouse();
  return true;
}

void DesktopCanvas::releasePointerLock(bool notifyController) {
  unlock();
  if (!notifyController) return;
  std::shared_ptr<SessionController> owner = controller();
  if (owner && owner->gamingMode().get()) owner->setGamingMode(false);
}

// Does nothing when not locked, so the destructor, hiding and focus loss can each call it without
// checking.
void DesktopCanvas::unlock() {
  if (!locked_) return;
  locked_ = false;
  releaseMouse();
  releaseKeyboard();
  if (cursorHiddenByUs_) {
    QGuiApplication::restoreOverrideCursor();
    cursorHiddenByUs_ = false;
  }
  applyCursor();
}

// Integer division keeps the centre on a whole pixel: a width of 801 gives 400. Rounding in
// warpToCentre therefore changes nothing, and the cursor lands where the motion is measured from.
QPointF DesktopCanvas::centre() const { return QPointF(width() / 2, height() / 2); }

void DesktopCanvas::warpToCentre() { QCursor::setPos(screen(), mapToGlobal(centre().toPoint())); }

void DesktopCanvas::updateRemoteCursor(std::optional<RemoteCursor> cursor) {
  currentRemoteCursor_ = std::move(cursor);
  applyCursor();
}

void DesktopCanvas::applyCursor() {
  // While locked the hidden cursor stays in front of this one.
  if (currentRemoteCursor_) {
    setCursor(currentRemoteCursor_->cursor(devicePixelRatioF()));
  } else {
    setCursor(Qt::ArrowCursor);
  }
}

void DesktopCanvas::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Qt asks again on moves during the drag, so the same test is repeated here.
void DesktopCanvas::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void DesktopCanvas::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  event->acceptProposedAction();
  std::shared_ptr<SessionController> owner = controller();
  if (!owner) return;
  // URLs that are not local files are skipped, though the drop as a whole was accepted. Paths are
  // passed in the file system's own encoding.
  for (const QUrl& url : urls)
    if (url.isLocalFile()) owner->sendDroppedFile(QFile::encodeName(url.toLocalFile()).toStdString());
}

}  // namespace varnox
