/*
 * Shows a session's controls as a pill with a small collapsed form and a full expanded one.
 * Changes in the session's observables and calls of setPillExpanded() both end in sync(), which
 * refreshes the two forms, chooses one, fades it in, places it and opens or closes the settings
 * popover. Hovering and clicking do not switch the form directly: they are reported through the
 * reveal action, after noting where the pointer is. That position later keeps a click meant for
 * the collapsed pill from pressing a button that has just appeared there. The shadow is a sibling
 * of the bar, so it has to be moved, stacked and hidden along with it.
 */
#include "ui/session/TopPillBar.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <cmath>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"
#include "ui/session/FloatingSurface.hpp"
#include "ui/session/PillControls.hpp"
#include "ui/session/PlainTextLabel.hpp"
#include "ui/session/SessionFormatting.hpp"
#include "ui/session/SettingsPopoverWindow.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox::ui {
namespace session {
namespace {

namespace says = ui::text::session;

constexpr double collapsedPaddingX = 10;
constexpr double collapsedPaddingY = 3;
// Host names come from elsewhere and may be of any length.
constexpr int widestCollapsedLabel = 280;
constexpr int widestHostName = 220;

QFont collapsedFont() { return theme::font(10.5, theme::Weight::medium); }

// A monospaced font keeps the digits at one width, so a changing figure does not make the row
// jitter while its length stays the same.
PlainTextLabel* figureLabel(double opacity, QWidget* parent) {
  auto* label = new PlainTextLabel(parent);
  label->setFont(theme::font(11, theme::Weight::regular, theme::Design::monospaced));
  label->setColor(theme::withOpacity(Qt::white, opacity));
  return label;
}

}  // namespace

CollapsedPill::CollapsedPill(std::function<void(QPointF released)> onClick, QWidget* parent)
    : QWidget(parent), onClick_(std::move(onClick)) {
  setObjectName("collapsedPill");
  setFont(collapsedFont());
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::PointingHandCursor);
}

// Sets the content only; whether the pill is on screen is decided by setVisible() in
// TopPillBar::sync().
void CollapsedPill::show(const QColor& status, const QString& label) {
  // sync() comes here on each change of the session, statistics included, so unchanged content
  // must not cost a new layout and repaint.
  if (status_ == status && label_ == label) return;
  status_ = status;
  label_ = label;
  updateGeometry();
  update();
}

// Adds up padding, a dot of 6, a gap of 6 and the label. A label 100 wide gives 20 + 12 + 100 =
// 132; one of 500 is capped at 280 and gives 312. Rounding up keeps a fractional label width from
// being cut short. The dot and gap must match paintEvent().
QSize CollapsedPill::sizeHint() const {
  QFontMetricsF metrics(font());
  double label = std::min<double>(metrics.horizontalAdvance(label_), widestCollapsedLabel);
  double width = collapsedPaddingX * 2 + 6 + 6 + label;
  double height = std::max(metrics.height(), 6.0) + collapsedPaddingY * 2;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void CollapsedPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintFloatingSurface(painter, QRectF(rect()), {0, 0.72, 0.5, 0.12});
  painter.setPen(Qt::NoPen);
  painter.setBrush(status_);
  painter.drawEllipse(QRectF(collapsedPaddingX, (height() - 6) / 2.0, 6, 6));
  double x = collapsedPaddingX + 6 + 6;
  QFontMetricsF metrics(font());
  // Elided to the width the pill really has: at 312 wide this leaves 312 - 22 - 10 = 280 for the
  // text.
  QString shown = metrics.elidedText(label_, Qt::ElideRight, width() - x - collapsedPaddingX);
  painter.setPen(theme::withOpacity(Qt::white, 0.75));
  // The rectangle is one unit wider than the limit for eliding, so text that just fits is not
  // clipped at its edge.
  painter.drawText(QRectF(x, 0, width() - x - collapsedPaddingX + 1, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// QWidget ignores presses by default and passes them to the parent. Accepting the press makes this
// widget the one that gets the release.
void CollapsedPill::mousePressEvent(QMouseEvent* event) { event->accept(); }

void CollapsedPill::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the pill cancels the click, as with an ordinary button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    onClick_(event->globalPosition());
  }
}

// Builds the row of status, toggles, actions and the disconnect button, and connects each control
// to its operation. Nothing here sets a toggle's lit state from a click; refresh() reads it from
// the session.
ExpandedPill::ExpandedPill(std::shared_ptr<SessionController> controller, const PillActions& actions, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  setObjectName("expandedPill");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 7, 14, 7);
  row->setSpacing(8);
  // Holds the pill at exactly its layout's size hint, so it shrinks or grows when refresh() hides
  // or shows an item.
  row->setSizeConstraint(QLayout::SetFixedSize);

  auto* status = new QHBoxLayout;
  status->setSpacing(6);
  dot_ = new StatusDot(8, this);
  dot_->setObjectName("statusDot");
  name_ = new PlainTextLabel(this);
  name_->setObjectName("hostName");
  name_->setFont(theme::font(12.5, theme::Weight::semibold));
  name_->setWrapWidth(widestHostName);
  tier_ = new TierChip(this);
  tier_->setObjectName("tierChip");
  roundTrip_ = figureLabel(0.65, this);
  roundTrip_->setObjectName("roundTrip");
  streamSize_ = figureLabel(0.55, this);
  streamSize_->setObjectName("streamSize");
  for (QWidget* item : std::initializer_list<QWidget*>{dot_, name_, tier_, roundTrip_, streamSize_}) {
    status->addWidget(item, 0, Qt::AlignVCenter);
  }
  row->addLayout(status);
  row->addWidget(new PillDivider(this), 0, Qt::AlignVCenter);

  // The handlers keep a weak reference and lock it for the length of one call, so the connections
  // do not extend the session's life.
  std::weak_ptr<SessionController> weak = controller_;
  // Each control runs one operation of the session; what it shows follows
  // from the session's state, not from the click.
  auto calling = [weak](void (SessionController::*operation)()) {
    return [weak, operation] {
      if (auto session = weak.lock()) ((*session).*operation)();
    };
  };

  commandKeys_ = new PillTextButton(this);
  commandKeys_->setObjectName("commandKeys");
  commandKeys_->setToolTip(qtText(says::superToCtrlHelp));
  connect(commandKeys_, &QAbstractButton::clicked, this, calling(&SessionController::toggleSmartCmdToCtrl));
  row->addWidget(commandKeys_, 0, Qt::AlignVCenter);

  gaming_ =
      new PillIconButton(SessionSymbol::gamecontrollerFill, theme::color::purple, qtText(says::gamingLockHelp), this);
  gaming_->setObjectName("gamingLock");
  connect(gaming_, &QAbstractButton::clicked, this, calling(&SessionController::toggleGamingMode));
  audio_ =
      new PillIconButton(SessionSymbol::speakerWave2Fill, theme::color::blue, qtText(says::desktopAudioHelp), this);
  audio_->setObjectName("desktopAudio");
  connect(audio_, &QAbstractButton::clicked, this, calling(&SessionController::toggleAudioMute));

  monitor_ = new QToolButton(this);
  monitor_->setObjectName("monitorMenu");
  monitor_->setToolTip(qtText(says::switchMonitorHelp));
  monitor_->setFixedSize(26, 24);
  monitor_->setIcon(QIcon(
      sessionSymbolPixmap(SessionSymbol::display2, 16, theme::withOpacity(Qt::white, 0.85), devicePixelRatioF())));
  monitor_->setIconSize(QSize(16, 16));
  // The button has no action of its own: pressing it opens the menu at once.
  monitor_->setPopupMode(QToolButton::InstantPopup);
  // Clicking here leaves the keyboard focus with the widget that has it.
  monitor_->setFocusPolicy(Qt::NoFocus);
  monitor_->setCursor(Qt::PointingHandCursor);
  monitor_->setStyleSheet(
      "QToolButton { border: none; background: transparent; padding: 0; }"
      "QToolButton::menu-indicator { image: none; width: 0; }");
  monitorMenu_ = new QMenu(monitor_);
  monitorMenu_->setObjectName("monitorMenuList");
  monitor_->setMenu(monitorMenu_);
  // The list is rebuilt at each opening, so it does not have to be kept current while closed.
  connect(monitorMenu_, &QMenu::aboutToShow, this, [this] { fillMonitorMenu(); });
  // The entry carries the display's id as data, set in fillMonitorMenu(), so two displays with the
  // same name still select correctly.
  connect(monitorMenu_, &QMenu::triggered, this, [weak](QAction* entry) {
    if (auto session = weak.lock()) session->selectDisplay(entry->data().toString().toStdString());
  });

  sendFiles_ = new PillIconButton(SessionSymbol::arrowUpDoc, theme::color::blue, qtText(says::sendFileHelp), this);
  sendFiles_->setObjectName("sendFiles");
  connect(sendFiles_, &QAbstractButton::clicked, this, calling(&SessionController::pickAndSendFiles));
  paste_ = new PillIconButton(SessionSymbol::docOnClipboard, theme::color::blue, qtText(says::pasteHelp), this);
  paste_->setObjectName("paste");
  connect(paste_, &QAbstractButton::clicked, this, [weak] {
    if (auto session = weak.lock()) session->pasteLocalClipboard(false);
  });
  stats_ = new PillIconButton(SessionSymbol::gaugeWithNeedle, theme::color::blue, qtText(says::statsHelp), this);
  stats_->setObjectName("statsHud");
  connect(stats_, &QAbstractButton::clicked, this, calling(&SessionController::toggleStatsHud));
  fullScreen_ = new PillIconButton(SessionSymbol::arrowUpLeftAndArrowDownRight, theme::color::blue,
                                   qtText(says::fullScreenHelp), this);
  fullScreen_->setObjectName("fullScreen");
  // Copies the function into the handler, because `actions` is a reference that need not outlive
  // this constructor.
  connect(fullScreen_, &QAbstractButton::clicked, this, [toggle = actions.toggleFullScreen] { toggle(); });
  settings_ =
      new PillIconButton(SessionSymbol::sliderHorizontal3, theme::color::blue, qtText(says::streamSettingsHelp), this);
  settings_->setObjectName("streamSettings");
  connect(settings_, &QAbstractButton::clicked, this, [weak] {
    // Only flips the flag. TopPillBar watches it and opens or closes the window in syncPopover().
    if (auto session = weak.lock()) session->showSettingsPopover().set(!session->showSettingsPopover().get());
  });
  for (QWidget* item :
       std::initializer_list<QWidget*>{gaming_, audio_, monitor_, sendFiles_, paste_, stats_, fullScreen_, settings_}) {
    row->addWidget(item, 0, Qt::AlignVCenter);
  }
  row->addWidget(new PillDivider(this), 0, Qt::AlignVCenter);

  disconnect_ = new PillTextButton(this);
  disconnect_->setObjectName("disconnect");
  PillTextButton::Look look;
  look.text = theme::color::red;
  look.capsule = theme::withOpacity(theme::color::red, 0.16);
  look.font = theme::font(11.5, theme::Weight::semibold);
  look.horizontalPadding = 9;
  look.symbol = SessionSymbol::xmark;
  look.symbolPoints = 10;
  disconnect_->setLook(qtText(says::disconnect), look);
  connect(disconnect_, &QAbstractButton::clicked, this, [close = actions.close] { close(); });
  row->addWidget(disconnect_, 0, Qt::AlignVCenter);
  for (QWidget* control : std::initializer_list<QWidget*>{commandKeys_, gaming_, audio_, monitor_, sendFiles_, paste_,
                                                          stats_, fullScreen_, settings_, disconnect_}) {
    // A filter sees a mouse event before the control does, which lets eventFilter() below drop it.
    // A control added to the row must be listed here too, or the guard will not cover it.
    control->installEventFilter(this);
  }
  refresh();
}

// Starts the guard period anew at each expansion. Without a known pointer position appearedAt_ is
// empty and eventFilter() lets clicks through.
void ExpandedPill::appearedUnderPointer(std::optional<QPointF> pointer) {
  appeared_.start();
  appearedAt_ = pointer;
}

bool ExpandedPill::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
      // isValid() is false until the pill has first been expanded through appearedUnderPointer(),
      // and elapsed() has no meaning before that.
      if (appeared_.isValid() && appeared_.elapsed() < clickGuardMilliseconds && appearedAt_) {
        QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
        // Both points are in global coordinates, so the pill's own move or resize does not matter.
        // A pointer moved by (2, 1) has a distance of 3 and is still blocked; (2, 2) gives 4 and
        // counts as a deliberate move to the button.
        if ((at - *appearedAt_).manhattanLength() <= 3) return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Reads everything afresh from the session, so it can be called after any change and repeated at
// no risk to its state. Items without a value are hidden and not just emptied, which takes them
// and their spacing out of the row.
void ExpandedPill::refresh() {
  // One copy serves all the labels, so they describe the same moment.
  const SessionStats stats = controller_->stats().get();
  const ConnectionPhase phase = controller_->phase().get();
  dot_->setColor(tintColor(statusTint(phase)));
  name_->setText(qtText(controller_->host().name));
  tier_->setTier(qtText(stats.transportTier), tintColor(tierTint(stats.transportTier)));
  // Without a connection there is no path to name.
  tier_->setVisible(phase.isConnected() && !stats.transportTier.empty());
  std::optional<std::string> roundTrip = pillRoundTrip(stats);
  roundTrip_->setText(qtText(roundTrip.value_or("")));
  roundTrip_->setVisible(roundTrip.has_value());
  std::optional<std::string> size = pillStreamSize(stats);
  streamSize_->setText(qtText(size.value_or("")));
  streamSize_->setVisible(size.has_value());

  bool smart = controller_->smartCmdToCtrl().get();
  PillTextButton::Look keys;
  keys.text = smart ? theme::color::blue : theme::withOpacity(Qt::white, 0.8);
  keys.capsule = smart ? theme::withOpacity(theme::color::blue, 0.32) : theme::withOpacity(Qt::white, 0.08);
  keys.font = theme::font(11, theme::Weight::semibold);
  commandKeys_->setLook(qtText(smart ? says::superToCtrl : says::superRaw), keys);

  gaming_->setActive(controller_->gamingMode().get());
  bool muted = controller_->audioMuted().get();
  audio_->setSymbol(muted ? SessionSymbol::speakerSlashFill : SessionSymbol::speakerWave2Fill);
  // Lit means that sound is on, so the flag is inverted here, unlike the other toggles.
  audio_->setActive(!muted);
  // With fewer than two displays there is nothing to switch between.
  monitor_->setVisible(controller_->remoteDisplays().get().size() >= 2);
  // aboutToShow has already passed for an open menu, so a changed list or active display is put in
  // here.
  if (monitorMenu_->isVisible()) fillMonitorMenu();
  stats_->setActive(controller_->showStatsHud().get());
  settings_->setActive(controller_->showSettingsPopover().get());
}

void ExpandedPill::fillMonitorMenu() {
  // Clearing also deletes the old entries, which the menu owns because addAction() created them.
  monitorMenu_->clear();
  const std::string active = controller_->activeDisplayId().get();
  for (const RemoteDisplayInfo& display : controller_->remoteDisplays().get()) {
    QAction* entry = monitorMenu_->addAction(qtActionText(display.name));
    entry->setCheckable(true);
    entry->setChecked(display.id == active);
    entry->setData(qtText(display.id));
  }
}

void ExpandedPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFloatingSurface(painter, QRectF(rect()), {0, 1, 0.7, 0.16});
}

}  // namespace session

QWidget* TopPillBar::shadow() const { return shadow_; }

// May be null: syncPopover() creates the window when the settings are first opened.
SettingsPopoverWindow* TopPillBar::settingsPopover() const { return popover_; }

TopPillBar::TopPillBar(std::shared_ptr<SessionController> controller, session::PillActions actions, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), actions_(std::move(actions)) {
  setObjectName("topPillBar");
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_Hover);
  collapsedForm_ = new session::CollapsedPill(
      [this](QPointF released) {
        // Noted before the reveal action, which may expand the pill within the call and so reach
        // sync(), where this position is used.
        pointer_ = released;
        actions_.reveal(true);
      },
      this);
  expandedForm_ = new session::ExpandedPill(controller_, actions_, this);
  // A child that is not hidden explicitly appears together with its parent, and sync() sets
  // visibility only when the form changes.
  collapsedForm_->hide();
  if (parent != nullptr) {
    // A child would be clipped to the bar, so the shadow belongs to the bar's parent and lies
    // beneath the bar. Without a parent there is no shadow, and placeShadow() does nothing.
    shadow_ = new session::PillShadow(parent);
    shadow_->stackUnder(this);
  }
  // sync() reads all of these again whichever one changed. An observable newly shown by either
  // form must be added to this list, or the pill will not follow it.
  platform::watch(
      this, [this] { sync(); }, controller_->phase(), controller_->stats(), controller_->gamingMode(),
      controller_->smartCmdToCtrl(), controller_->audioMuted(), controller_->showStatsHud(),
      controller_->showSettingsPopover(), controller_->remoteDisplays(), controller_->activeDisplayId());
  sync();
}

// The request is one input among several: showsCollapsedPill() weighs it against the connection
// phase and the open settings.
void TopPillBar::setPillExpanded(bool expanded) {
  if (pillExpanded_ == expanded) return;
  pillExpanded_ = expanded;
  sync();
}

// The order matters. The contents come first because the size hints depend on them, then the
// choice of form, on which sizeHint() and the shadow depend, then the placing. The popover comes
// last, as it hangs under a button of the expanded form.
void TopPillBar::sync() {
  const ConnectionPhase phase = controller_->phase().get();
  const bool settingsOpen = controller_->showSettingsPopover().get();
  expandedForm_->refresh();
  collapsedForm_->show(session::tintColor(session::statusTint(phase)),
                       qtText(session::collapsedPillLabel(controller_->host().name, controller_->gamingMode().get())));
  bool collapsed = session::showsCollapsedPill(pillExpanded_, phase, settingsOpen);
  // The fade and the click guard start only on a real switch; otherwise each new set of statistics
  // would restart them.
  if (collapsed != collapsed_) {
    collapsed_ = collapsed;
    collapsedForm_->setVisible(collapsed);
    expandedForm_->setVisible(!collapsed);
    if (!collapsed) expandedForm_->appearedUnderPointer(pointer_);
    // Expanding eases out over 0.16 s, collapsing eases in and out over 0.22 s.
    if (collapsed) {
      fadeIn(collapsedForm_, 220, false);
    } else {
      fadeIn(expandedForm_, 160, true);
    }
  }
  placeForms();
  updateGeometry();
  syncPopover(settingsOpen);
}

void TopPillBar::syncPopover(bool open) {
  // The window is anchored to a button in this bar, so it is not created while the bar is off
  // screen.
  if (open && !popover_ && isVisible()) {
    popover_ = new SettingsPopoverWindow(controller_, expandedForm_->settingsButton());
    // Placed once the pill has its expanded size in the view.
    QTimer::singleShot(0, popover_, [popover = popover_] {
      if (!popover) return;
      popover->place();
      popover->show();
    });
  } else if (!open && popover_ && popover_->isVisible()) {
    popover_->close();
  }
}

void TopPillBar::fadeIn(QWidget* form, int milliseconds, bool easeOut) {
  // Stopping an animation early does not emit finished, so the cleanup connected below will not
  // run for it. The next two lines therefore clear both forms, and setGraphicsEffect() deletes the
  // effect it replaces.
  if (fade_) fade_->stop();
  collapsedForm_->setGraphicsEffect(nullptr);
  expandedForm_->setGraphicsEffect(nullptr);
  auto* effect = new QGraphicsOpacityEffect(form);
  // Starts transparent, so the form does not flash at full strength before the first animation
  // step.
  effect->setOpacity(0);
  form->setGraphicsEffect(effect);
  auto* animation = new QVariantAnimation(this);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(milliseconds);
  animation->setEasingCurve(easeOut ? QEasingCurve::OutCubic : QEasingCurve::InOutCubic);
  QPointer<QGraphicsOpacityEffect> target(effect);
  // The effect is the context object, so this connection ends when the effect is deleted and
  // `target` is not used after that.
  connect(animation, &QVariantAnimation::valueChanged, effect,
          [target](const QVariant& value) { target->setOpacity(value.toDouble()); });
  // The effect draws the form through an extra picture: only for the transition.
  connect(animation, &QVariantAnimation::finished, form, [form, target] {
    // Removes the effect only if it is still the one from this fade, and leaves alone one that a
    // later fade has installed.
    if (target && form->graphicsEffect() == target) form->setGraphicsEffect(nullptr);
  });
  fade_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The bar asks for the size of the form now chosen plus its padding, so it must be recomputed
// through updateGeometry() when the form or its contents change.
QSize TopPillBar::sizeHint() const {
  QWidget* form = collapsed_ ? static_cast<QWidget*>(collapsedForm_) : expandedForm_;
  QSize inner = form->sizeHint();
  return {inner.width() + paddingSides * 2, inner.height() + paddingTop + paddingBottom};
}

void TopPillBar::placeForms() {
  // The hidden form is placed too, so it is already in position when it is switched in.
  for (QWidget* form : std::initializer_list<QWidget*>{collapsedForm_, expandedForm_}) {
    QSize size = form->sizeHint();
    // Centred across the bar: a form 132 wide in a bar of 400 starts at 134. A form wider than the
    // bar gets a negative x and overhangs both sides.
    form->setGeometry((width() - size.width()) / 2, paddingTop, size.width(), size.height());
  }
  placeShadow();
}

void TopPillBar::placeShadow() {
  if (!shadow_) return;
  bool shown = isVisible() && !collapsed_;
  if (shown) {
    // The form's geometry is relative to the bar, the shadow's to the bar's parent. With the form
    // at (20, 8) and the bar at (300, 0), the shadow follows (320, 8).
    shadow_->follow(expandedForm_->geometry().translated(pos()));
    // Stacked again each time, since raising the bar or a sibling may have changed the order.
    shadow_->stackUnder(this);
  }
  shadow_->setVisible(shown);
}

void TopPillBar::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Moving the bar does not carry a sibling along.
  placeShadow();
}

void TopPillBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  placeShadow();
}

void TopPillBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // isVisible() is already false here, so this hides the shadow, which would otherwise stay behind
  // on the parent.
  placeShadow();
}

void TopPillBar::enterEvent(QEnterEvent* event) {
  // As with a click on the collapsed pill, the position must be noted before the action that may
  // expand it.
  pointer_ = event->globalPosition();
  actions_.reveal(false);
  QWidget::enterEvent(event);
}

void TopPillBar::leaveEvent(QEvent* event) {
  actions_.reveal(true);
  QWidget::leaveEvent(event);
}

void TopPillBar::resizeEvent(QResizeEvent* event) {
  // The forms are centred on the bar's width, so a new width moves them.
  placeForms();
  QWidget::resizeEvent(event);
}

bool TopPillBar::event(QEvent* event) {
  // The bar has no layout of its own, so Qt sends it this event when a child's size hint changes,
  // for example after a label is hidden. It then places the forms itself and passes the new size
  // on to its parent.
  if (event->type() == QEvent::LayoutRequest) {
    placeForms();
    updateGeometry();
  }
  return QWidget::event(event);
}

}  // namespace varnox::ui
