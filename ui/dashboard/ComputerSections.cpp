/*
 * Builds the two lists of computers on the dashboard, one from the cloud account and one from the
 * saved hosts. Each section copies its items from the observed state in refresh, then has its
 * ComputerGrid reload, and the grid calls back for count, keys, heights and cards. The height
 * callbacks compute what makeCard will need without building a card, so fonts, margins and tile
 * sizes are shared between the two and must change together. Clicks and menu actions go to
 * DashboardState; a list changes on screen when the observed values do.
 */
#include "ui/dashboard/ComputerSections.hpp"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/UiText.hpp"
#include "ui/dashboard/ComputerGrid.hpp"
#include "ui/dashboard/DashboardState.hpp"
#include "ui/dashboard/DashboardWidgets.hpp"

namespace varnox::ui::dashboard {
namespace {

// A computer's card: its menu opens on a secondary click.
class ComputerCard final : public Panel {
 public:
  explicit ComputerCard(QWidget* parent)
      : Panel(theme::whiteLevel(0.08), theme::withOpacity(Qt::white, 0.11), 16, parent) {
    setObjectName("computerCard");
  }
  // Must be set before the card can get a secondary click, because contextMenuEvent calls it
  // unchecked. Both makeCard methods set it before they return the card.
  std::function<void(QMenu&)> fillMenu;
  // Arranges the card's lines for its width.
  std::function<void(int width)> fitToWidth;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    Panel::resizeEvent(event);
    // May be empty: a direct host's card has the same lines at every width and leaves it unset.
    if (fitToWidth) fitToWidth(width());
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    ActionMenu menu(this);
    menu.setObjectName("computerCardMenu");
    fillMenu(menu);
    // Runs until the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
  }
};

QLabel* sectionTitle(std::string_view title, QWidget* parent) {
  return plainLabel(title, theme::font(14, theme::Weight::semibold), Qt::white, parent);
}

PlainLabel* line(const QFont& font, const QColor& color, QWidget* parent, const char* name) {
  auto* label = new PlainLabel(parent);
  label->setObjectName(name);
  label->setFont(font);
  setTextColor(label, color);
  return label;
}

QPushButton* connectButton(QWidget* parent) {
  auto* button = new QPushButton(qtText(text::dashboard::connect), parent);
  button->setObjectName("connect");
  styleButton(button, ButtonLook::prominent);
  return button;
}

// A card's margins, its icon tile and Connect take this much of its width;
// the rest is the text column's.
constexpr int cardMargin = 15;
// Used for the row layout in both makeCard methods and for the sums below, which hold just as long
// as the two agree.
constexpr int cardSpacing = 14;
// What is left for text in a row of tile, lines and button, with two gaps between them. A cloud
// card 324 wide leaves 324 - 30 - 48 - 28 = 218 points, less the width of Connect.
int textColumnWidth(int cardWidth, int tileSide) {
  // Measured once, on the first call, from a button with the look and text of the real one. It
  // needs a running QApplication, and a later change of font or style does not reach it.
  static const int connect = [] {
    QPushButton probe;
    styleButton(&probe, ButtonLook::prominent);
    probe.setText(qtText(text::dashboard::connect));
    return probe.sizeHint().width();
  }();
  return cardWidth - 2 * cardMargin - tileSide - 2 * cardSpacing - connect;
}

QFont nameFont() { return theme::font(15, theme::Weight::semibold); }
QFont monospaced(double points) { return theme::font(points, theme::Weight::regular, theme::Design::monospaced); }
constexpr int lineSpacing = 3;

// The height of a card whose text column holds lines of these fonts.
int cardHeightFor(std::initializer_list<QFont> lines, int tileSide) {
  // Adds up the line heights and the gaps between them, and lets the tile decide when it is
  // taller. Lines of 18, 15 and 13 give 46 + 2 * 3 = 52, more than a tile of 48, so the card is 52
  // + 30 = 82 tall; one line of 18 gives 48 + 30 = 78. The list must name at least one font and
  // match the lines that makeCard stacks.
  int text = 0;
  for (const QFont& font : lines) text += QFontMetrics(font).height();
  text += lineSpacing * static_cast<int>(lines.size() - 1);
  return std::max(text, tileSide) + 2 * cardMargin;
}

// Each side length goes into both the height sum and the IconTile itself, so a card cannot be
// computed for one size and built with another.
constexpr int cloudTile = 48;
constexpr int directTile = 46;

}  // namespace

// Builds every part once, including those that do not show at first; refresh later just switches
// their visibility. The section keeps a reference to state, which must outlive it.
CloudComputersSection::CloudComputersSection(DashboardState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName("cloudComputersSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(sectionTitle(text::dashboard::yourComputers, this));
  count_ = plainLabel("0", theme::font(10.5, theme::Weight::semibold), theme::color::secondaryText, this);
  count_->setObjectName("computerCount");
  count_->setStyleSheet(QStringLiteral("QLabel{background:rgba(255,255,255,0.08);border-radius:7px;padding:1px 7px;}"));
  header->addWidget(count_);
  header->addStretch(1);
  refresh_ = new QPushButton(qtActionText(text::dashboard::refresh), this);
  refresh_->setObjectName("refreshComputers");
  styleButton(refresh_, ButtonLook::borderless);
  setTextColor(refresh_, theme::color::secondaryText);
  setButtonSymbol(refresh_, Symbol::arrowClockwise, theme::color::secondaryText, 12, 4);
  connect(refresh_, &QPushButton::clicked, this, [this] { state_.refreshDirectory(); });
  header->addWidget(refresh_);
  column->addLayout(header);

  // The callbacks read devices_ at the time of the call and take an index without checking it.
  // After devices_ is replaced, the grid must therefore reload before it asks for anything by an
  // old index.
  grid_ = new ComputerGrid(
      {[this] { return static_cast<int>(devices_.size()); },
       [this](int index) { return devices_[static_cast<std::size_t>(index)].device_id; },
       [this](int index, QWidget* grid) { return makeCard(devices_[static_cast<std::size_t>(index)], grid); },
       [this](int columnWidth) {
         // Asks the same question as fitToWidth in makeCard, so the height reserved fits the lines
         // shown. All cards of the grid share this height: one long address gives even the cards
         // that need three lines room for four.
         const QFont address = monospaced(10.5);
         return addressOnOneLine(columnWidth)
                    ? cardHeightFor({nameFont(), theme::font(12), address}, cloudTile)
                    : cardHeightFor({nameFont(), theme::font(12), address, address}, cloudTile);
       }},
      this);
  grid_->setObjectName("cloudGrid");
  column->addWidget(grid_);

  empty_ = new Panel(theme::whiteLevel(0.07), Qt::transparent, 14, this);
  empty_->setObjectName("noOtherComputers");
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->setContentsMargins(16, 16, 16, 16);
  emptyText_ = plainLabel("", theme::font(theme::size::callout), theme::color::secondaryText, empty_);
  emptyText_->setObjectName("noOtherComputersText");
  emptyText_->setWordWrap(true);
  emptyLayout->addWidget(emptyText_);
  column->addWidget(empty_);

  discovery_ = new Panel(theme::whiteLevel(0.08), theme::withOpacity(Qt::white, 0.1), 16, this);
  discovery_->setObjectName("discoveryCard");
  auto* discoveryRow = new QHBoxLayout(discovery_);
  discoveryRow->setContentsMargins(16, 16, 16, 16);
  discoveryRow->setSpacing(14);
  discoveryRow->addWidget(symbolLabel(Symbol::person2Wave2, 30, theme::color::blue, discovery_));
  auto* discoveryText = new QVBoxLayout;
  discoveryText->setSpacing(4);
  discoveryText->addStretch(1);
  discoveryText->addWidget(
      plainLabel(text::dashboard::discoveryTitle, theme::font(14, theme::Weight::semibold), Qt::white, discovery_));
  QLabel* explanation = plainLabel(text::dashboard::discoveryText, theme::font(theme::size::callout),
                                   theme::color::secondaryText, discovery_);
  explanation->setWordWrap(true);
  discoveryText->addWidget(explanation);
  discoveryText->addStretch(1);
  discoveryRow->addLayout(discoveryText, 1);
  auto* signIn = new QPushButton(qtText(text::dashboard::signIn), discovery_);
  signIn->setObjectName("signIn");
  styleButton(signIn, ButtonLook::prominent);
  connect(signIn, &QPushButton::clicked, this, [this] { state_.showAuthSheet.set(true); });
  discoveryRow->addWidget(signIn);
  column->addWidget(discovery_);

  VarnoxAccountManager& account = *state_.services().account;
  // Signing in or out and a changed device list both end in a full refresh, which reads the values
  // anew instead of being told what changed.
  platform::watch(
      this, [this] { refresh(); }, account.user, account.devices);
  // Fills the section for the first time, and comes last because refresh touches every widget made
  // above.
  refresh();
}

void CloudComputersSection::refresh() {
  VarnoxAccountManager& account = *state_.services().account;
  bool signedIn = account.isSignedIn();
  // Signed out, the list is emptied here, whatever the account still holds, so that the grid drops
  // its cards.
  devices_ = signedIn ? account.remoteComputers() : std::vector<CloudDevice>{};
  QFontMetrics address(monospaced(10.5));
  // Has to be worked out before grid_->reload(), whose height callback depends on it. Starting
  // from 0 lets the value shrink again when the device with the longest address goes.
  widestAddress_ = 0;
  for (const CloudDevice& listed : devices_) {
    // Measured over the whole list and not just the cards in view, so that scrolling cannot change
    // the card height.
    widestAddress_ = std::max(widestAddress_, address.horizontalAdvance(qtText(deviceAddressLine(listed))));
  }
  count_->setVisible(signedIn);
  refresh_->setVisible(signedIn);
  count_->setText(QString::number(static_cast<long long>(devices_.size())));
  // Exactly one of three parts shows: the grid when signed in with computers, the note when signed
  // in without any, the sign-in offer when signed out.
  grid_->setVisible(signedIn && !devices_.empty());
  grid_->reload();
  empty_->setVisible(signedIn && devices_.empty());
  if (signedIn && devices_.empty()) {
    // The user or the email may be absent even here; the text function then gets no address and
    // has to do without.
    std::optional<CloudUser> user = account.user.get();
    emptyText_->setText(qtText(text::dashboard::noOtherComputers(user ? user->email : std::nullopt)));
  }
  discovery_->setVisible(!signedIn);
}

bool CloudComputersSection::addressOnOneLine(int cardWidth) const {
  // Keeps 2 points to spare: a widest address of 200 needs a text column of 202 or more.
  return widestAddress_ + 2 <= textColumnWidth(cardWidth, cloudTile);
}

// Builds the card from the device as it is now. The lambdas below capture copies, because the
// reference points into devices_, which the next refresh replaces while the old card may still be
// waiting for its deletion.
QWidget* CloudComputersSection::makeCard(const CloudDevice& device, QWidget* parent) {
  auto* card = new ComputerCard(parent);
  card->setProperty("deviceId", qtText(device.device_id));
  DeviceStatus status = deviceStatus(device);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(cardMargin, cardMargin, cardMargin, cardMargin);
  row->setSpacing(cardSpacing);
  auto* tile = new IconTile(cloudTile, deviceSymbol(device.sfSymbol()), card);
  tile->setLook(theme::withOpacity(theme::color::blue, 0.22), Qt::white);
  auto* dot = new StatusDot(11, tile, 2);
  dot->setObjectName("deviceStatusDot");
  dot->setColor(toneColor(status.tone));
  // No layout manages the dot, so it is placed by hand at the tile's lower right corner, from
  // sizes both already have.
  dot->move(tile->width() - dot->width() + 2, tile->height() - dot->height() + 2);
  row->addWidget(tile);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(lineSpacing);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(6);
  PlainLabel* name = line(nameFont(), Qt::white, card, "deviceName");
  name->setPlainText(device.name);
  nameRow->addWidget(name);
  // A device that does not say whether it has a PIN counts as having none and gets no lock.
  if (device.access_pin_enabled.value_or(false)) {
    QLabel* lock = symbolLabel(Symbol::lockShieldFill, 14, theme::color::blue, card);
    lock->setObjectName("pinLock");
    lock->setToolTip(qtText(text::dashboard::protectedByPin));
    nameRow->addWidget(lock);
  }
  nameRow->addStretch(1);
  lines->addLayout(nameRow);
  // Grey takes the colour of the other secondary lines; any other tone gives the line the colour
  // of the dot.
  QColor statusColor = status.tone == Tone::grey ? theme::color::secondaryText : toneColor(status.tone);
  PlainLabel* statusLine = line(theme::font(12), statusColor, card, "deviceStatus");
  statusLine->setPlainText(deviceStatusLine(device));
  lines->addWidget(statusLine);
  // Where the card is too narrow for the address and the key on one line,
  // the key goes on a line of its own.
  PlainLabel* address = line(monospaced(10.5), theme::color::secondaryText, card, "deviceAddress");
  // Made for every card and hidden where the first line already holds the key, so that a resize
  // need not add or remove widgets.
  PlainLabel* key = line(monospaced(10.5), theme::color::secondaryText, card, "deviceKey");
  lines->addWidget(address);
  lines->addWidget(key);
  auto lan = device.primaryLanHostAndPort();
  card->fitToWidth = [this, address, key, device, lan](int width) {
    // Without a LAN address there is nothing to split, so one line is used at any width. This also
    // guards lan->host below: it is read only when oneLine is false, and then lan has a value.
    bool oneLine = !lan || addressOnOneLine(width);
    address->setPlainText(oneLine ? deviceAddressLine(device) : text::dashboard::lan(lan->host));
    key->setPlainText(text::dashboard::key(device.fingerprint));
    key->setVisible(!oneLine);
  };
  // Gives the labels their text at once; the grid sets the real width later, and the resize event
  // then runs this again.
  card->fitToWidth(card->width());
  row->addLayout(lines, 1);
  QPushButton* connectNow = connectButton(card);
  // The status is taken when the card is built. A device that comes online gets an enabled button
  // through refresh, which makes the cards anew.
  connectNow->setEnabled(status.canConnect);
  // With the card as context the connection ends when the card is destroyed.
  connect(connectNow, &QPushButton::clicked, card, [this, device] { state_.connectCloudDevice(device); });
  row->addWidget(connectNow);
  // Runs at each opening, on a fresh menu, so the entries do not pile up.
  card->fillMenu = [this, device](QMenu& menu) {
    menu.addAction(symbolIcon(Symbol::pencil, theme::whiteLevel(0.85)), qtActionText(text::dashboard::renameComputer),
                   [this, device] { state_.startRename(device); });
    QAction* remove =
        menu.addAction(symbolIcon(Symbol::trash, theme::color::red), qtActionText(text::dashboard::removeFromAccount),
                       [this, device] { state_.requestRemove(device); });
    markDestructive(remove);
  };
  return card;
}

// The simpler twin of the cloud section: no count, no sign-in and no note for an empty list, since
// the whole section hides then.
DirectComputersSection::DirectComputersSection(DashboardState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName("directSavedComputersSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->addWidget(sectionTitle(text::dashboard::directComputers, this));
  header->addStretch(1);
  column->addLayout(header);
  grid_ = new ComputerGrid(
      {[this] { return static_cast<int>(hosts_.size()); },
       [this](int index) { return hosts_[static_cast<std::size_t>(index)].id.upperText(); },
       [this](int index, QWidget* grid) { return makeCard(hosts_[static_cast<std::size_t>(index)], grid); },
       [](int) {
         // The width does not matter, as these cards do not rearrange. The fonts are those
         // makeCard uses for name, address and key, in that order.
         return cardHeightFor({nameFont(), monospaced(11.5), monospaced(10.5)}, directTile);
       }},
      this);
  grid_->setObjectName("directGrid");
  column->addWidget(grid_);
  platform::watch(
      this, [this] { refresh(); }, state_.savedHosts);
  refresh();
}

void DirectComputersSection::refresh() {
  hosts_ = state_.savedHosts.get();
  // Hides the title along with the grid when no host is left, and brings both back with the first
  // one.
  setVisible(!hosts_.empty());
  grid_->reload();
}

// A saved host has no status here, so its card shows no dot and its Connect button stays enabled.
QWidget* DirectComputersSection::makeCard(const HostProfile& host, QWidget* parent) {
  auto* card = new ComputerCard(parent);
  card->setProperty("hostId", qtText(host.id.upperText()));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(cardMargin, cardMargin, cardMargin, cardMargin);
  row->setSpacing(cardSpacing);
  auto* tile = new IconTile(directTile, Symbol::desktopcomputer, card);
  tile->setLook(QColor(), Qt::white, true);
  row->addWidget(tile);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(lineSpacing);
  PlainLabel* name = line(nameFont(), Qt::white, card, "hostName");
  name->setPlainText(host.name);
  lines->addWidget(name);
  PlainLabel* address = line(monospaced(11.5), theme::color::secondaryText, card, "hostAddress");
  address->setPlainText(text::dashboard::hostAddress(host.address, host.tcpPort));
  lines->addWidget(address);
  PlainLabel* key = line(monospaced(10.5), theme::withOpacity(theme::color::secondaryText, 0.75), card, "hostKey");
  key->setPlainText(text::dashboard::key(host.fingerprint));
  lines->addWidget(key);
  row->addLayout(lines, 1);
  QPushButton* connectNow = connectButton(card);
  connect(connectNow, &QPushButton::clicked, card, [this, host] { state_.connectSavedHost(host); });
  row->addWidget(connectNow);
  // Removal needs just the id, which is copied, so it does not matter whether hosts_ has changed
  // by the time the action is chosen.
  card->fillMenu = [this, id = host.id](QMenu& menu) {
    QAction* remove =
        menu.addAction(symbolIcon(Symbol::trash, theme::color::red), qtActionText(text::dashboard::removeHost),
                       [this, id] { state_.removeSavedHost(id); });
    markDestructive(remove);
  };
  return card;
}

}  // namespace varnox::ui::dashboard
