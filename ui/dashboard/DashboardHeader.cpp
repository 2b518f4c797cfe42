/*
 * Builds the bar at the top of the dashboard: brand, preferences button, tools menu and account
 * pill. The sheets are not opened here: a click sets a flag in DashboardState to true and leaves
 * the rest to whoever watches it, while the update check goes straight to the updater. The pill
 * alone changes after construction: showAccount rewrites it whenever a watched account value
 * changes.
 */
#include "ui/dashboard/DashboardHeader.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/UiText.hpp"
#include "ui/dashboard/DashboardWidgets.hpp"

namespace varnox::ui::dashboard {

DashboardHeader::DashboardHeader(DashboardState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName("topHeaderBar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(24, 14, 24, 14);
  row->setSpacing(12);

  auto* tile = new IconTile(32, Symbol::display2, this);
  tile->setLook(QColor(), Qt::white, true);
  row->addWidget(tile);
  auto* brand = new QVBoxLayout;
  brand->setSpacing(0);
  brand->addWidget(
      plainLabel(text::dashboard::brandTitle, theme::font(theme::size::title3, theme::Weight::bold), Qt::white, this));
  brand->addWidget(plainLabel(text::dashboard::brandSubtitle, theme::font(theme::size::subheadline),
                              theme::color::secondaryText, this));
  row->addLayout(brand);
  // Takes up the free width, which keeps the brand at the left and the controls at the right.
  row->addStretch(1);

  const QColor symbolColor = theme::whiteLevel(0.85);
  auto* gear = new QPushButton(this);
  gear->setObjectName("preferencesButton");
  styleButton(gear, ButtonLook::borderless, 18);
  gear->setIcon(symbolIcon(Symbol::gearshape, symbolColor));
  gear->setIconSize(QSize(18, 18));
  gear->setToolTip(qtText(text::dashboard::preferencesHelp));
  connect(gear, &QPushButton::clicked, this, [this] { state_.showPreferencesSheet.set(true); });
  row->addWidget(gear);

  auto* tools = new QToolButton(this);
  tools->setObjectName("toolsMenu");
  styleButton(tools, ButtonLook::borderless, 18);
  // The menu opens from the symbol itself; an arrow beside it would cover it.
  tools->setStyleSheet(tools->styleSheet() + QStringLiteral("QToolButton::menu-indicator{image:none;width:0;}"));
  tools->setIcon(symbolIcon(Symbol::ellipsisCircle, symbolColor));
  tools->setIconSize(QSize(19, 19));
  tools->setToolTip(qtText(text::dashboard::toolsHelp));
  // A press opens the menu at once; the button has no action of its own.
  tools->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(tools);
  menu->setObjectName("toolsMenuItems");
  const QColor itemColor = theme::whiteLevel(0.85);
  // The header is the receiver of these actions, so they are disconnected when it is destroyed.
  menu->addAction(symbolIcon(Symbol::plusCircle, itemColor), qtActionText(text::dashboard::pairLanHost), this,
                  [this] { state_.showDirectPairSheet.set(true); })
      ->setObjectName("pairLanHost");
  menu->addAction(symbolIcon(Symbol::qrcode, itemColor), qtActionText(text::dashboard::showHostQr), this,
                  [this] { state_.showPairingQRSheet.set(true); })
      ->setObjectName("showHostQr");
  menu->addSeparator();
  menu->addAction(symbolIcon(Symbol::arrowDownCircle, itemColor), qtActionText(text::dashboard::checkForUpdates), this,
                  [this] { state_.services().updater->checkForUpdates(false, {}); })
      ->setObjectName("checkForUpdates");
  tools->setMenu(menu);
  row->addWidget(tools);

  // Kept as a member too, because showAccount has to set its width again with each new label.
  auto* pill = pill_ = new QPushButton(this);
  pill->setObjectName("accountPill");
  pill->setCursor(Qt::PointingHandCursor);
  pill->setStyleSheet(QStringLiteral(
      "QPushButton{background:rgba(255,255,255,0.06);border:1px solid rgba(255,255,255,0.12);border-radius:13px;}"));
  pill->setMinimumHeight(26);
  // The button has no text of its own; a dot and a label laid out inside it take that place, so
  // each can change its colour or font separately.
  auto* pillRow = new QHBoxLayout(pill);
  pillRow->setContentsMargins(10, 4, 12, 4);
  pillRow->setSpacing(6);
  pillDot_ = new StatusDot(7, pill);
  pillDot_->setObjectName("accountPillDot");
  pillLabel_ = new PlainLabel(pill);
  pillLabel_->setObjectName("accountPillLabel");
  // Keeps a long account name from pushing the other controls aside.
  pillLabel_->setMaximumWidth(220);
  // The label covers much of the pill; letting mouse events through makes a click on the text
  // count as a click on the button.
  pillLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  pillRow->addWidget(pillDot_);
  pillRow->addWidget(pillLabel_);
  connect(pill, &QPushButton::clicked, this, [this] { state_.showAuthSheet.set(true); });
  row->addWidget(pill);

  VarnoxAccountManager& account = *state_.services().account;
  platform::watch(
      this, [this] { showAccount(); }, account.user, account.wsConnected, account.lastError);
  // The first fill, once the dot, the label and the pill all exist.
  showAccount();
}

void DashboardHeader::showAccount() {
  VarnoxAccountManager& account = *state_.services().account;
  AccountPill pill = accountPill(account.user.get(), account.isSignedIn(), account.wsConnected.get());
  pillDot_->setColor(toneColor(pill.dot));
  // Font and text must both be set before the width is taken below, since the size hint depends on
  // them: semibold text is wider than medium.
  pillLabel_->setFont(
      theme::font(theme::size::callout, pill.semibold ? theme::Weight::semibold : theme::Weight::medium));
  pillLabel_->setPlainText(pill.label);
  // Stops the layout from squeezing the label: a text of 150 points gets at least 150, one of 300
  // gets 220, the same limit as the maximum set in the constructor. Raise one and the other has to
  // follow.
  pillLabel_->setMinimumWidth(std::min(pillLabel_->sizeHint().width(), 220));
  // A button does not grow with the layout inside it.
  pill_->setFixedWidth(pill_->layout()->sizeHint().width());
}

// Fills the whole bar with one flat tone; the child widgets paint themselves on top afterwards.
void DashboardHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), theme::whiteLevel(0.05));
}

}  // namespace varnox::ui::dashboard
