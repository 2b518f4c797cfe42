/*
 * Shows the dashboard's body or a running session as the current page, with sheets laid over them
 * as separate children. The view owns the state and follows its observables: a session value swaps
 * the page, and flags and optional devices put overlays up and take them down. A sheet's close
 * callback changes the state, and the overlay goes as a consequence. Show and hide events drive
 * the state's start-up work. The widgets hold references to the state, which fixes the order of
 * destruction.
 */
#include "ui/dashboard/DashboardView.hpp"

#include <QFrame>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/dashboard/ComputerGrid.hpp"
#include "ui/dashboard/ComputerSections.hpp"
#include "ui/dashboard/DashboardBanners.hpp"
#include "ui/dashboard/DashboardHeader.hpp"
#include "ui/dashboard/DashboardSheets.hpp"
#include "ui/dashboard/HostCard.hpp"
#include "ui/dashboard/PreferencesForm.hpp"

namespace varnox::ui {

using dashboard::SheetOverlay;

// The state is built first, as the body and the followers below refer to it. Factories in `views_`
// may be empty; the sheet makers then return null, and presentWhile() puts up no overlay.
DashboardView::DashboardView(DashboardServices services, DashboardViews views, QWidget* parent)
    : QWidget(parent), state_(std::make_unique<DashboardState>(std::move(services))), views_(std::move(views)) {
  setObjectName("dashboard");
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);

  pages_ = new QStackedLayout(this);
  pages_->setContentsMargins(0, 0, 0, 0);
  // The minimum follows the content on show, not the largest page.
  pages_->setSizeConstraint(QLayout::SetNoConstraint);
  body_ = makeBody();
  pages_->addWidget(body_);
  setMinimumSize(minimumWidth, minimumHeight);

  DashboardState& state = *state_;
  platform::follow(state.activeSession, this,
                   [this](const std::optional<ActiveViewerSession>& session) { showSession(session); });

  presentWhile(
      state.showAuthSheet,
      [this]() -> QWidget* {
        if (!views_.accountSheet) return nullptr;
        return views_.accountSheet([this] { state_->showAuthSheet.set(false); });
      },
      [this] { state_->showAuthSheet.set(false); });
  // The result and the close are separate callbacks: a result updates the saved hosts and leaves
  // the sheet up until the flag is cleared.
  presentWhile(
      state.showDirectPairSheet,
      [this]() -> QWidget* {
        if (!views_.directPairingSheet) return nullptr;
        return views_.directPairingSheet([this](const HostProfile& host) { state_->pairingResult(host); },
                                         [this] { state_->showDirectPairSheet.set(false); });
      },
      [this] { state_->showDirectPairSheet.set(false); });
  presentWhile(
      state.showPairingQRSheet,
      [this]() -> QWidget* {
        if (!views_.pairingQrSheet) return nullptr;
        return views_.pairingQrSheet([this] { state_->showPairingQRSheet.set(false); });
      },
      [this] { state_->showPairingQRSheet.set(false); });
  presentWhile(
      state.showPreferencesSheet,
      [this]() -> QWidget* {
        DashboardState& owner = *state_;
        // Reads and writes go straight to the observable, so the form works on the current
        // preferences and a change reaches the other followers. The binding refers to the state,
        // which the destructor keeps until the sheets are gone.
        PreferencesBinding binding{[&owner] { return owner.preferences.get(); },
                                   [&owner](const UserPreferences& p) { owner.preferences.set(p); }};
        return new PreferencesSheet(binding, *owner.services().hostStore,
                                    [this] { state_->showPreferencesSheet.set(false); });
      },
      [this] { state_->showPreferencesSheet.set(false); },
      // Done is the only way out of the preferences.
      false);
  // cancelRename() clears the very value followed here, so dismissing the sheet and cancelling the
  // rename are one and the same step.
  presentWhileSet(
      state.renamingDevice, [this]() -> QWidget* { return new dashboard::RenameSheet(*state_); },
      [this] { state_->cancelRename(); });
  presentWhileSet(
      state.devicePendingDelete, [this]() -> QWidget* { return new dashboard::RemoveDeviceDialog(*state_); },
      [this] { state_->cancelRemoveDevice(); });
}

// Left to Qt, the children would be deleted by the QWidget base destructor, after the member
// `state_` is already gone. Deleting them here lets their destructors and connections still find a
// living state.
DashboardView::~DashboardView() {
  // The session view and the sheets reach into the state: they go first.
  delete sessionView_.data();
  // The widgets declare no meta-object of their own, so they are told apart by type here.
  const QObjectList children = this->children();
  for (QObject* child : children) delete dynamic_cast<SheetOverlay*>(child);
  delete body_;
}

QWidget* DashboardView::makeBody() {
  auto* body = new QWidget(this);
  body->setObjectName("dashboardBody");
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new dashboard::DashboardHeader(*state_, body));
  auto* divider = new QFrame(body);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:rgba(255,255,255,0.1);"));
  column->addWidget(divider);

  scroll_ = new QScrollArea(body);
  scroll_->setObjectName("dashboardScroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // With the bar always present the viewport keeps its width whether or not the column overflows,
  // so the contents do not reflow when a section grows.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll_);
  content->setObjectName("dashboardColumn");
  QPalette palette = content->palette();
  palette.setColor(QPalette::Window, Qt::black);
  content->setPalette(palette);
  content->setAutoFillBackground(true);
  auto* items = new QVBoxLayout(content);
  items->setContentsMargins(24, 24, 24, 24);
  items->setSpacing(22);
  items->addWidget(new dashboard::UpdateBanner(*state_, content));
  items->addWidget(new dashboard::MessageBanner(*state_, content));
  items->addWidget(new dashboard::HostCard(*state_, content));
  auto* cloud = new dashboard::CloudComputersSection(*state_, content);
  items->addWidget(cloud);
  auto* direct = new dashboard::DirectComputersSection(*state_, content);
  items->addWidget(direct);
  // Takes up the spare height, so the sections stay at the top of a tall window.
  items->addStretch(1);
  scroll_->setWidget(content);
  column->addWidget(scroll_, 1);

  // Scrolling moves the column without resizing the grids, so they have to be told of it. The grid
  // is the connection's context, which ends the connection when the grid is destroyed.
  for (dashboard::ComputerGrid* grid : {cloud->grid(), direct->grid()}) {
    grid->setViewport(scroll_->viewport());
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, grid, [grid] { grid->updateVisibleCards(); });
  }
  return body;
}

void DashboardView::showSession(const std::optional<ActiveViewerSession>& session) {
  // The same session reported again keeps its view; rebuilding it would throw away the running
  // one. A new id, even for the same computer, goes on to replace it.
  if (session && sessionId_ == session->id && sessionView_) return;
  if (sessionView_) {
    pages_->removeWidget(sessionView_);
    // Deletion is deferred because this can run inside the session view's own close callback,
    // through closeSession(). Deleting it at once would return into a destroyed widget.
    sessionView_->deleteLater();
    sessionView_ = nullptr;
  }
  sessionId_.reset();
  // Without a factory for sessions the body stays on show. A factory that is present must return a
  // widget, as the result is used without a check.
  if (session && views_.sessionView) {
    sessionId_ = session->id;
    sessionView_ = views_.sessionView(*session, state_->preferences.get(), [this] { state_->closeSession(); });
    sessionView_->setParent(this);
    pages_->addWidget(sessionView_);
    pages_->setCurrentWidget(sessionView_);
    // The session fills the window, however small.
    setMinimumSize(0, 0);
    return;
  }
  // Reached when a session ends as well: the body was never taken out of the stack, so it comes
  // back with its scroll position, and the window minimum is restored.
  pages_->setCurrentWidget(body_);
  setMinimumSize(minimumWidth, minimumHeight);
}

// Ties one overlay to a flag. A repeated true finds the overlay in place and builds nothing.
// Closing hides it at once but defers its deletion, since the flag may be cleared from a button or
// key handler inside it. The slot is emptied straight away, so reopening gets a fresh overlay even
// before the old one is deleted.
void DashboardView::presentWhile(const platform::Observable<bool>& open, std::function<QWidget*()> make,
                                 std::function<void()> dismiss, bool escapeDismisses) {
  // The slot is shared so that the callback can change it although its captures are const.
  // QPointer turns null by itself if the overlay is destroyed elsewhere.
  auto overlay = std::make_shared<QPointer<SheetOverlay>>();
  auto escape = escapeDismisses ? SheetOverlay::Escape::dismisses : SheetOverlay::Escape::ignored;
  platform::follow(open, this,
                   [this, overlay, escape, make = std::move(make), dismiss = std::move(dismiss)](bool shown) {
                     if (shown && !*overlay) {
                       if (QWidget* content = make()) *overlay = new SheetOverlay(content, dismiss, this, escape);
                     } else if (!shown && *overlay) {
                       (*overlay)->hide();
                       (*overlay)->deleteLater();
                       *overlay = nullptr;
                     }
                   });
}

// Unlike presentWhile(), this rebuilds on each value it receives: going from device A to device B
// replaces A's sheet, whose text was fixed when it was built.
template <typename T>
void DashboardView::presentWhileSet(const platform::Observable<std::optional<T>>& value, std::function<QWidget*()> make,
                                    std::function<void()> dismiss) {
  auto overlay = std::make_shared<QPointer<SheetOverlay>>();
  platform::follow(value, this,
                   [this, overlay, make = std::move(make), dismiss = std::move(dismiss)](const std::optional<T>& now) {
                     if (*overlay) {
                       (*overlay)->hide();
                       (*overlay)->deleteLater();
                       *overlay = nullptr;
                     }
                     // `make` must return a widget here, because SheetOverlay uses its content
                     // without testing for null.
                     if (now) *overlay = new SheetOverlay(make(), dismiss, this);
                   });
}

// Spontaneous events come from the window system, for example on minimising and restoring.
// Ignoring them keeps those from repeating the start-up work.
void DashboardView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) state_->appear();
}

void DashboardView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The same test as in showEvent(), so arrivals and departures stay paired: a minimised window
  // still counts as on screen, and its pending update check may go ahead.
  if (!event->spontaneous()) state_->disappear();
}

}  // namespace varnox::ui
