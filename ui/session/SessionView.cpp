/*
 * Builds the layers of a session, keeps them in step with the engine's state and ties the engine's
 * run to the view being on screen. The constructor makes the engine and subscribes to it; changes
 * of phase, statistics setting or PIN need run sync, which sets what is visible and ends in
 * relayout. Show and hide events lead to comeOnScreen and leaveScreen, which start and stop the
 * engine, with onScreen_ keeping the two paired. The layers sit in no QLayout, so relayout places
 * them by hand.
 */
#include "ui/session/SessionView.hpp"

#include <QGuiApplication>
#include <QHideEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <initializer_list>

#include "platform/base/Check.hpp"
#include "platform/ui-bridge/MainScheduler.hpp"
#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/session/ConnectionCard.hpp"
#include "ui/session/HostPinUnlockOverlay.hpp"
#include "ui/session/LiveStatsHudPill.hpp"
#include "ui/session/SessionFormatting.hpp"
#include "ui/session/SessionToast.hpp"
#include "ui/session/TopPillBar.hpp"
#include "viewer/session/DesktopCanvas.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox::ui {
namespace {

// Where the floating surfaces sit in the session.
constexpr int statsTop = 12;
constexpr int statsLeading = 14;
constexpr int toastBottom = 22;

}  // namespace

SessionView::SessionView(const HostProfile& host, const std::string& remoteOs, const UserPreferences& preferences,
                         std::function<void()> onClose, Environment environment, QWidget* parent)
    : QWidget(parent),
      controller_(environment.makeEngine(host, remoteOs, preferences)),
      onClose_(std::move(onClose)),
      scheduler_(environment.scheduler) {
  VARNOX_CHECK(controller_ != nullptr);
  setObjectName("sessionView");
  setFocusPolicy(Qt::NoFocus);

  // Back to front.
  desktop_ = new DesktopCanvas(controller_, this);
  stats_ = new session::LiveStatsHudPill(controller_, this);
  session::PillActions actions;
  actions.reveal = [this](bool autoHide) { revealPillTemporarily(autoHide); };
  actions.close = [this] { closeSession(); };
  actions.toggleFullScreen = [this] { toggleFullScreen(); };
  pill_ = new TopPillBar(controller_, std::move(actions), this);
  // The card's callback holds the engine weakly, so the view's own reference decides how long the
  // engine lives.
  std::weak_ptr<SessionController> weak = controller_;
  card_ = new session::ConnectionCard(
      [weak] {
        if (auto controller = weak.lock()) controller->reconnect();
      },
      [this] { closeSession(); }, this);
  toast_ = new session::SessionToast(this);
  // The video is a native window that covers every widget at its place:
  // these are drawn over the video by its surface, and take their input as before.
  for (QWidget* overlay : std::initializer_list<QWidget*>{stats_, pill_->shadow(), pill_, card_, toast_})
    desktop_->showOverlay(overlay);

  for (auto key : {QKeySequence(Qt::Key_F11), QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F)}) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { toggleFullScreen(); });
  }

  platform::follow(controller_->toastMessage(), toast_,
                   [toast = toast_](const std::optional<std::string>& message) { toast->setMessage(message); });
  platform::watch(
      this, [this] { sync(); }, controller_->phase(), controller_->showStatsHud(), controller_->needsHostPin());
  // Gives the layers their first visibility and geometry, before the view has been shown.
  sync();
}

// Once this destructor has run, a hide from QWidget's own destructor no longer reaches hideEvent,
// so a view deleted while on screen has to stop the engine and bring back the status bar here. The
// second line covers a reveal made while off screen.
SessionView::~SessionView() {
  if (onScreen_) leaveScreen();
  if (hidePillTask_) hidePillTask_->cancel();
}

// Defined here because QPointer's cast needs the complete class, which the header only declares.
HostPinUnlockOverlay* SessionView::pinOverlay() const { return pinOverlay_; }

void SessionView::revealPillTemporarily(bool autoHide) {
  // Dropping the earlier timer lets the newest reveal decide: one made after 2 s keeps the pill
  // open until 5 s, and one without autoHide leaves no timer to collapse it.
  if (hidePillTask_) hidePillTask_->cancel();
  hidePillTask_.reset();
  setPillExpanded(true);
  if (!autoHide) return;
  hidePillTask_ = scheduler_.after(pillAutoHide, [view = QPointer<SessionView>(this)] {
    if (view) view->setPillExpanded(false);
  });
}

void SessionView::setPillExpanded(bool expanded) {
  pillExpanded_ = expanded;
  pill_->setPillExpanded(expanded);
}

// The engine stops at once, while onClose_ waits for the event loop. The timer is bound to the
// view, so it does not fire if the view is deleted first.
void SessionView::closeSession() {
  controller_->stop();
  // The creator may delete the view; not while one of its buttons is
  // still reporting its click.
  QTimer::singleShot(0, this, [this] {
    if (onClose_) onClose_();
  });
}

void SessionView::toggleFullScreen() {
  QWidget* top = window();
  if (!top->isVisible() || top->windowHandle() == nullptr) return;
  if (top->isFullScreen()) {
    top->showNormal();
  } else {
    top->showFullScreen();
  }
}

// Reads the whole state afresh, so it can run at any change and in any order. The card and the
// statistics exclude each other, and the PIN prompt needs a connected session. The layout comes
// last because it uses the layers' new size hints.
void SessionView::sync() {
  const ConnectionPhase phase = controller_->phase().get();
  const bool connected = phase.isConnected();
  stats_->setVisible(connected && controller_->showStatsHud().get());
  card_->setVisible(!connected);
  if (!connected) card_->show(phase, controller_->host().name);
  syncPinOverlay(connected && controller_->needsHostPin().get());
  relayout();
}

void SessionView::syncPinOverlay(bool shown) {
  // sync calls this at changes that have nothing to do with the PIN; a prompt that is already in
  // the wanted state is left alone, along with what was typed into it.
  if (shown == (pinOverlay_ != nullptr)) return;
  if (!shown) {
    pinOverlay_->hide();
    // Deleted later, so the prompt is not destroyed inside one of its own handlers. Clearing the
    // pointer now lets a new prompt be made before that happens.
    pinOverlay_->deleteLater();
    pinOverlay_ = nullptr;
    // The keyboard goes back to the remote desktop, since the prompt that may have held the focus
    // is gone.
    desktop_->setFocus();
    return;
  }
  std::weak_ptr<SessionController> weak = controller_;
  auto* overlay = new HostPinUnlockOverlay(
      controller_->host().name, controller_->hostPinError().get(), controller_->isVerifyingPin().get(),
      [weak](const std::string& pin) {
        if (auto controller = weak.lock()) controller->unlockHost(pin);
      },
      [this] { closeSession(); }, this);
  platform::follow(controller_->hostPinError(), overlay,
                   [overlay](const std::optional<std::string>& error) { overlay->setErrorMessage(error); });
  platform::follow(controller_->isVerifyingPin(), overlay,
                   [overlay](bool verifying) { overlay->setIsVerifying(verifying); });
  pinOverlay_ = overlay;
  overlay->setGeometry(rect());
  overlay->show();
  overlay->raise();
  // The prompt has just been raised over all its siblings; this puts the toast back on top, so
  // messages stay readable.
  toast_->raise();
  desktop_->showOverlay(overlay);
}

void SessionView::relayout() {
  const QRect area = rect();
  desktop_->setGeometry(area);

  QSize pill = pill_->sizeHint();
  int pillWidth = std::min(pill.width(), area.width());
  pill_->setGeometry((area.width() - pillWidth) / 2, 0, pillWidth, pill.height());

  // The statistics line keeps its corner unless the expanded pill would lie
  // over it; then it stands under the pill, in one place whichever form the
  // pill shows.
  QSize stats = stats_->sizeHint();
  QSize expanded = pill_->expandedForm().sizeHint();
  int expandedLeft = (area.width() - expanded.width()) / 2;
  int top = statsTop;
  // Measured with the expanded pill even while it is collapsed, so the line does not jump when the
  // form changes. In an 800 wide view a 500 wide pill starts at 150: statistics 120 wide need 14 +
  // 120 + 14 = 148 and keep the corner, while 130 wide need 158 and move below.
  if (expandedLeft < statsLeading + stats.width() + statsLeading) {
    top = TopPillBar::paddingTop + expanded.height() + TopPillBar::paddingBottom;
  }
  stats_->setGeometry(statsLeading, top, stats.width(), stats.height());

  QSize card = card_->sizeHint();
  card_->setGeometry((area.width() - card.width()) / 2, (area.height() - card.height()) / 2, card.width(),
                     card.height());

  if (pinOverlay_) pinOverlay_->setGeometry(area);

  // Must come before sizeHint, which cuts the toast's width to this limit.
  toast_->setWidestWidth(area.width() - 2 * statsLeading);
  QSize toast = toast_->sizeHint();
  // toastBottom has to equal bottomDistance in SessionToast.cpp, or the slide would not begin
  // exactly at the bottom edge.
  toast_->setRestingPlace(QRect((area.width() - toast.width()) / 2, area.height() - toastBottom - toast.height(),
                                toast.width(), toast.height()));
}

void SessionView::hideWindowFoot() {
  auto* main = qobject_cast<QMainWindow*>(window());
  if (main == nullptr) return;
  auto* foot = main->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
  // A bar that is already hidden is not remembered, so leaveScreen shows again just what was
  // hidden here.
  if (foot == nullptr || foot->isHidden()) return;
  foot->hide();
  hiddenFoot_ = foot;
  // The view is given the band's height at once, before the engine is started with its size.
  if (QLayout* layout = main->layout()) layout->activate();
}

// The window has no handle until its native window is made, and there may be no primary screen;
// backingScaleFor gets both values as optional and settles on one.
double SessionView::backingScale() const {
  std::optional<double> windowScale;
  if (QWindow* handle = window()->windowHandle()) windowScale = handle->devicePixelRatio();
  std::optional<double> screenScale;
  if (QScreen* screen = QGuiApplication::primaryScreen()) screenScale = screen->devicePixelRatio();
  return session::backingScaleFor(windowScale, screenScale);
}

// The order matters: the status bar goes first, then the parent's layout is brought up to date,
// then the layers are placed, so that the engine starts with the final size. The size is in Qt's
// logical units, with the scale passed beside it.
void SessionView::comeOnScreen() {
  onScreen_ = true;
  hideWindowFoot();
  // The space given to the view, as its parent lays it out now.
  if (QWidget* parent = parentWidget()) {
    if (QLayout* layout = parent->layout()) layout->activate();
  }
  relayout();
  controller_->start({static_cast<double>(width()), static_cast<double>(height())}, backingScale());
  revealPillTemporarily(true);
}

void SessionView::leaveScreen() {
  onScreen_ = false;
  if (hiddenFoot_) hiddenFoot_->show();
  hiddenFoot_ = nullptr;
  if (hidePillTask_) hidePillTask_->cancel();
  hidePillTask_.reset();
  // When closeSession led here, the engine has already been stopped once, so stop() is called a
  // second time.
  controller_->stop();
}

void SessionView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

void SessionView::resizeEvent(QResizeEvent* event) {
  relayout();
  QWidget::resizeEvent(event);
}

void SessionView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring a minimised window shows it again without it having left.
  if (!event->spontaneous() && !onScreen_) comeOnScreen();
}

void SessionView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimising sends a spontaneous hide, which leaves the engine running.
  if (!event->spontaneous() && onScreen_) leaveScreen();
}

bool SessionView::event(QEvent* event) {
  // A layer's updateGeometry arrives here as a LayoutRequest, because the view has no layout of
  // its own to take it.
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(event);
}

}  // namespace varnox::ui
