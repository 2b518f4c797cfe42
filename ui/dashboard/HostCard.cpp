/*
 * Builds the card that shows this computer as a host and keeps it in step with the host server,
 * the permissions and the dashboard state. The constructor makes the widgets once, binds them to
 * observable values, and at the end calls the three refresh methods to fill in the first values.
 * Clicks go out to the services or the state, and the card's look changes when an observable
 * reports back. Both popovers hang on flags in the state: a button flips the flag, its follower
 * shows or hides the popover, and hiding the popover clears the flag.
 */
#include "ui/dashboard/HostCard.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/UiText.hpp"
#include "ui/common/WidgetBindings.hpp"
#include "ui/dashboard/DashboardState.hpp"

namespace varnox::ui::dashboard {
namespace {

std::string upperAscii(std::string text) {
  // The lambda takes an unsigned char because std::toupper is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A permission badge: granted, its title; missing, what on this desktop
// would let hosting work.
struct Badge {
  std::string_view title;
  std::string_view missing;
  std::string_view missingHelp;
};
constexpr Badge screenBadge{text::dashboard::screenRecording, text::dashboard::screenRecordingMissing,
                            text::dashboard::screenRecordingMissingHelp};
constexpr Badge inputBadge{text::dashboard::accessibility, text::dashboard::accessibilityMissing,
                           text::dashboard::accessibilityMissingHelp};

// Sets every part that depends on `granted`, so it can run again at each change; the empty tool
// tip removes the help left from the missing state.
void styleBadge(QPushButton* badge, const Badge& kind, bool granted) {
  const QColor tint = granted ? theme::color::green : theme::color::orange;
  badge->setText(qtActionText(granted ? kind.title : kind.missing));
  badge->setToolTip(granted ? QString() : qtText(kind.missingHelp));
  setButtonSymbol(badge, granted ? Symbol::checkmarkCircleFill : Symbol::exclamationmarkTriangleFill, tint, 12, 6);
  const QColor caption = granted ? theme::withOpacity(Qt::white, 0.82) : theme::color::orange;
  // The tint fills %1 to %3 in both the background and the border, since arg() replaces each
  // occurrence of a marker. The caption has its own colour and alpha, 0.82 white when granted.
  badge->setStyleSheet(
      QStringLiteral("QPushButton{background:rgba(%1,%2,%3,0.12);border:0.7px solid "
                     "rgba(%1,%2,%3,0.32);border-radius:10px;padding:3px 9px;color:rgba(%4,%5,%6,%7);}")
          .arg(tint.red())
          .arg(tint.green())
          .arg(tint.blue())
          .arg(caption.red())
          .arg(caption.green())
          .arg(caption.blue())
          .arg(QString::number(caption.alphaF(), 'f', 2)));
  badge->setProperty("granted", granted);
}

// One colour serves twice: for the text, and at 0.18 opacity for the background behind it.
QLabel* capsule(std::string_view text, const QColor& color, QWidget* parent) {
  QLabel* label = plainLabel(text, theme::font(9.5, theme::Weight::bold), color, parent);
  label->setStyleSheet(QStringLiteral("QLabel{background:rgba(%1,%2,%3,0.18);border-radius:6px;padding:1px 6px;}")
                           .arg(color.red())
                           .arg(color.green())
                           .arg(color.blue()));
  return label;
}

}  // namespace

// Qt::Popup makes this a window of its own that Qt closes on a click outside it. `closed` is how
// the owner learns of that, since no code of the card runs for such a click.
Popover::Popover(int width, std::function<void()> closed, QWidget* parent)
    : QFrame(parent, Qt::Popup), closed_(std::move(closed)) {
  setFixedWidth(width);
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, theme::whiteLevel(0.12));
  setPalette(palette);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(14, 14, 14, 14);
  column_->setSpacing(10);
}

// The size is settled before the popover appears. A popup is placed in screen coordinates, hence
// mapToGlobal; under an anchor 28 high it starts 32 below the anchor's top edge.
void Popover::showBelow(QWidget* anchor) {
  adjustSize();
  move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
  show();
}

// Every way of closing ends here, a click outside as well as hide() from the card, so `closed_`
// has to bear being called when the flag is already false.
void Popover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  if (closed_) closed_();
}

// The card keeps a reference to `state`, which must outlive it.
HostCard::HostCard(DashboardState& state, QWidget* parent)
    : Panel(theme::whiteLevel(0.08), theme::withOpacity(Qt::white, 0.11), 18, parent), state_(state) {
  setObjectName("thisComputerHostCard");
  // Both services are dereferenced at once, so they must be set before a card is made. The
  // handlers below capture only `this` and reach the services through state_, not through these
  // local references.
  HostServer& server = *state_.services().hostServer;
  PermissionState& permissions = *state_.services().permissions;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(14);

  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  tile_ = new IconTile(48, Symbol::laptopcomputer, this);
  tile_->setObjectName("hostIconTile");
  header->addWidget(tile_);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(3);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(8);
  auto* name = new PlainLabel(this);
  name->setObjectName("hostName");
  name->setFont(theme::font(16, theme::Weight::bold));
  const std::string& computerName = state_.services().computerName;
  // An empty computer name falls back to a general title, so the heading is never blank.
  name->setPlainText(computerName.empty() ? std::string(text::dashboard::thisComputer) : computerName);
  nameRow->addWidget(name);
  nameRow->addWidget(capsule(text::dashboard::hostTag, theme::whiteLevel(0.85), this));
  nameRow->addStretch(1);
  lines->addLayout(nameRow);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(6);
  dot_ = new StatusDot(7, this);
  dot_->setObjectName("hostStatusDot");
  statusRow->addWidget(dot_);
  status_ = new PlainLabel(this);
  status_->setObjectName("hostStatus");
  status_->setFont(theme::font(12.5));
  statusRow->addWidget(status_);
  // Starts empty; refreshStatus gives it its text and decides whether it shows.
  tier_ = capsule("", theme::color::green, this);
  tier_->setObjectName("tierCapsule");
  statusRow->addWidget(tier_);
  disconnect_ = new QPushButton(qtText(text::dashboard::disconnectClient), this);
  disconnect_->setObjectName("disconnectClient");
  styleButton(disconnect_, ButtonLook::bordered, 10.5);
  // Only sends the request. The button goes away when activeClientName changes and refreshStatus
  // runs.
  connect(disconnect_, &QPushButton::clicked, this, [this] { state_.services().hostServer->kickActiveClient(); });
  statusRow->addWidget(disconnect_);
  statusRow->addStretch(1);
  lines->addLayout(statusRow);
  header->addLayout(lines, 1);
  auto* remoteAccess = new SwitchButton(qtText(text::dashboard::allowRemoteAccess), this);
  remoteAccess->setObjectName("remoteAccessSwitch");
  bindToggle(server.isListening(), remoteAccess, [this](bool on) { state_.setRemoteAccess(on); });
  header->addWidget(remoteAccess);
  column->addLayout(header);

  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:rgba(255,255,255,0.08);"));
  column->addWidget(divider);

  // The two groups have no margins of their own, so the widths TwoPartRow adds up are those of the
  // controls and the spacing between them.
  auto* permissionGroup = new QWidget(this);
  auto* permissionRow = new QHBoxLayout(permissionGroup);
  permissionRow->setContentsMargins(0, 0, 0, 0);
  permissionRow->setSpacing(10);
  auto* optionGroup = new QWidget(this);
  auto* optionRow = new QHBoxLayout(optionGroup);
  optionRow->setContentsMargins(0, 0, 0, 0);
  optionRow->setSpacing(10);
  screenBadge_ = new QPushButton(this);
  screenBadge_->setObjectName("screenRecordingBadge");
  connect(screenBadge_, &QPushButton::clicked, this,
          [this] { state_.services().permissions->requestScreenRecording(); });
  accessibilityBadge_ = new QPushButton(this);
  accessibilityBadge_->setObjectName("accessibilityBadge");
  connect(accessibilityBadge_, &QPushButton::clicked, this,
          [this] { state_.services().permissions->requestAccessibility(); });
  for (QPushButton* badge : {screenBadge_, accessibilityBadge_}) {
    badge->setFont(theme::font(theme::size::callout, theme::Weight::medium));
    badge->setCursor(Qt::PointingHandCursor);
    permissionRow->addWidget(badge);
  }
  // Text, symbol and colours of the badges come only from these two callbacks; the loop above sets
  // just font and cursor. A click asks for the permission and leaves the look alone until the
  // observable changes.
  platform::follow(permissions.screenRecordingGranted(), screenBadge_,
                   [this](bool granted) { styleBadge(screenBadge_, screenBadge, granted); });
  platform::follow(permissions.accessibilityGranted(), accessibilityBadge_,
                   [this](bool granted) { styleBadge(accessibilityBadge_, inputBadge, granted); });

  auto* virtualDisplay = new QCheckBox(qtText(text::dashboard::separateVirtualDisplay), this);
  virtualDisplay->setObjectName("separateVirtualDisplay");
  virtualDisplay->setToolTip(qtText(text::dashboard::separateVirtualDisplayHelp));
  bindToggle(server.useVirtualDisplay(), virtualDisplay,
             [this](bool on) { state_.services().hostServer->setUseVirtualDisplay(on); });
  auto* launchAtLogin = new QCheckBox(qtText(text::dashboard::launchAtLogin), this);
  launchAtLogin->setObjectName("launchAtLogin");
  bindToggle(permissions.launchAtLoginEnabled(), launchAtLogin,
             [this](bool on) { state_.services().permissions->setLaunchAtLogin(on); });
  for (QCheckBox* box : {virtualDisplay, launchAtLogin}) {
    box->setFont(theme::font(theme::size::callout));
    optionRow->addWidget(box);
  }

  peersButton_ = new QPushButton(this);
  peersButton_->setObjectName("pairedDevicesButton");
  styleButton(peersButton_, ButtonLook::bordered);
  setButtonSymbol(peersButton_, Symbol::keyHorizontal, theme::whiteLevel(0.85), 13, 5);
  // Flips the flag and does not touch the popover; the follower further down does the showing and
  // hiding. Code elsewhere can thus open the popover by setting the same flag.
  connect(peersButton_, &QPushButton::clicked, this,
          [this] { state_.showPairedPeersPopover.set(!state_.showPairedPeersPopover.get()); });
  optionRow->addWidget(peersButton_);
  pinButton_ = new QPushButton(this);
  pinButton_->setObjectName("accessPinButton");
  styleButton(pinButton_, ButtonLook::bordered);
  connect(pinButton_, &QPushButton::clicked, this,
          [this] { state_.showAccessPinPopover.set(!state_.showAccessPinPopover.get()); });
  optionRow->addWidget(pinButton_);
  // Takes both groups over as its children and puts the options under the badges when the card is
  // too narrow for one line.
  auto* controls = new TwoPartRow(permissionGroup, optionGroup, 10, this);
  controls->setObjectName("hostControls");
  column->addWidget(controls);

  // Clears the flag whenever the popover hides. Without this a click outside would leave the flag
  // true, and the next press of the button would only set it to false and open nothing.
  peersPopover_ = new Popover(
      280, [this] { state_.showPairedPeersPopover.set(false); }, this);
  peersPopover_->setObjectName("pairedPeersPopover");
  peersPopover_->column()->addWidget(plainLabel(text::dashboard::pairedDevicesTitle,
                                                theme::font(13.5, theme::Weight::semibold), Qt::white, peersPopover_));
  peerRows_ = new QVBoxLayout;
  peerRows_->setSpacing(10);
  peersPopover_->column()->addLayout(peerRows_);

  pinPopover_ = new Popover(
      270, [this] { state_.showAccessPinPopover.set(false); }, this);
  pinPopover_->setObjectName("accessPinPopover");
  pinPopover_->column()->addWidget(
      plainLabel(text::dashboard::accessPinTitle, theme::font(13.5, theme::Weight::semibold), Qt::white, pinPopover_));
  QLabel* explanation =
      plainLabel(text::dashboard::accessPinExplanation, theme::font(11.5), theme::color::secondaryText, pinPopover_);
  // The popover is fixed at 270 wide, which leaves 242 between its margins of 14, so the
  // explanation has to wrap.
  explanation->setWordWrap(true);
  pinPopover_->column()->addWidget(explanation);
  pinField_ = new QLineEdit(pinPopover_);
  pinField_->setObjectName("accessPinField");
  pinField_->setEchoMode(QLineEdit::Password);
  // Asks the input method not to store or predict what is typed; the echo mode hides it on screen
  // only.
  pinField_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  pinField_->setPlaceholderText(qtText(text::dashboard::accessPinPlaceholder));
  // textEdited fires for the user's typing but not for setText, so the write from the state
  // further down does not come back here. savePin_ is made later in this constructor, which is in
  // order because nobody can type before it ends.
  connect(pinField_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    state_.newAccessPin.set(typed.toStdString());
    savePin_->setEnabled(state_.canSaveAccessPin());
  });
  pinPopover_->column()->addWidget(pinField_);
  auto* pinButtons = new QHBoxLayout;
  removePin_ = new QPushButton(qtText(text::dashboard::removePin), pinPopover_);
  removePin_->setObjectName("removePin");
  styleButton(removePin_, ButtonLook::destructive);
  connect(removePin_, &QPushButton::clicked, this, [this] { state_.removeAccessPin(); });
  pinButtons->addWidget(removePin_);
  pinButtons->addStretch(1);
  savePin_ = new QPushButton(qtText(text::dashboard::savePin), pinPopover_);
  savePin_->setObjectName("savePin");
  styleButton(savePin_, ButtonLook::prominent);
  connect(savePin_, &QPushButton::clicked, this, [this] {
    // What is typed counts, also when its notification is still on its way.
    state_.newAccessPin.set(pinField_->text().toStdString());
    state_.saveAccessPin();
  });
  pinButtons->addWidget(savePin_);
  pinPopover_->column()->addLayout(pinButtons);
  // Carries changes of the state into the field, such as a PIN that was cleared. Must stay below
  // the creation of savePin_, which the callback uses.
  platform::follow(state_.newAccessPin, pinField_, [this](const std::string& pin) {
    // Typing "12" sets the state to "12", which then equals the field and is not written back.
    // setText would move the cursor to the end in the middle of an edit.
    if (pinField_->text().toStdString() != pin) pinField_->setText(qtText(pin));
    savePin_->setEnabled(state_.canSaveAccessPin());
  });

  // The visibility checks end the circle in which hide() clears the flag and the flag asks for
  // hide(). Opening also needs a visible button, because the popover is placed against it and
  // refreshPeers hides it when no device is paired.
  platform::follow(state_.showPairedPeersPopover, peersPopover_, [this](bool open) {
    if (open && !peersPopover_->isVisible() && peersButton_->isVisible()) peersPopover_->showBelow(peersButton_);
    if (!open && peersPopover_->isVisible()) peersPopover_->hide();
  });
  // Needs no check of the button, as the card never hides pinButton_ by itself.
  platform::follow(state_.showAccessPinPopover, pinPopover_, [this](bool open) {
    if (open && !pinPopover_->isVisible()) pinPopover_->showBelow(pinButton_);
    if (!open && pinPopover_->isVisible()) pinPopover_->hide();
  });

  // These five are exactly the values refreshStatus reads. One more read there has to be added
  // here too, or the card would show an old value until another one changes.
  platform::watch(
      this, [this] { refreshStatus(); }, server.isListening(), server.activeClientName(), server.activeResolutionText(),
      server.activeTransportTier(), server.lastStatusNote());
  platform::watch(
      this, [this] { refreshPeers(); }, server.pairedPeerIds());
  platform::watch(
      this, [this] { refreshPin(); }, server.hasAccessPin());
  // The first fill comes last, since the refresh methods use the popovers, the row layout and the
  // PIN buttons made above.
  refreshStatus();
  refreshPeers();
  refreshPin();
}

HostCard::~HostCard() = default;

// Two separate facts decide the look: the tile and the dot follow whether the server listens, the
// status line whether a client is connected. A listening server without a client has a green tile
// next to a grey status note.
void HostCard::refreshStatus() {
  HostServer& server = *state_.services().hostServer;
  bool listening = server.isListening().get();
  tile_->setLook(listening ? theme::withOpacity(theme::color::green, 0.18) : theme::withOpacity(Qt::white, 0.07),
                 listening ? theme::color::green : theme::color::secondaryText);
  dot_->setColor(listening ? theme::color::green : theme::color::gray);
  std::optional<std::string> client = server.activeClientName().get();
  std::string tier = server.activeTransportTier().get();
  if (client) {
    status_->setPlainText(text::dashboard::hostStreamingTo(*client, server.activeResolutionText().get()));
    setTextColor(status_, theme::color::green);
  } else {
    status_->setPlainText(server.lastStatusNote().get());
    setTextColor(status_, theme::color::secondaryText);
  }
  tier_->setText(qtText(upperAscii(tier)));
  // Needs both a client and a tier, so no empty capsule shows while the tier is unknown, and none
  // stays behind after the client has gone.
  tier_->setVisible(client.has_value() && !tier.empty());
  disconnect_->setVisible(client.has_value());
}

// Builds the list anew at each change instead of comparing it with the old one. The button carries
// the count and is hidden at zero.
void HostCard::refreshPeers() {
  std::vector<std::string> peers = state_.services().hostServer->pairedPeerIds().get();
  peersButton_->setVisible(!peers.empty());
  peersButton_->setText(qtActionText(text::dashboard::pairedCount(static_cast<long long>(peers.size()))));
  // takeAt hands over the layout item, and deleting that does not delete its widget, so each is
  // released on its own. The row waits for deleteLater because the change may come from its own
  // revoke button, whose clicked signal would still be running. The loop ends when takeAt returns
  // null.
  while (QLayoutItem* item = peerRows_->takeAt(0)) {
    if (QWidget* row = item->widget()) row->deleteLater();
    delete item;
  }
  for (const std::string& peer : peers) {
    auto* row = new QWidget(peersPopover_);
    row->setObjectName("pairedPeerRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* id = new PlainLabel(row);
    id->setFont(theme::font(11.5, theme::Weight::regular, theme::Design::monospaced));
    id->setPlainText(peer);
    layout->addWidget(id, 1);
    auto* revoke = new QPushButton(qtText(text::dashboard::revoke), row);
    revoke->setObjectName("revokePeer");
    revoke->setProperty("clientId", qtText(peer));
    styleButton(revoke, ButtonLook::destructive, 10.5);
    // The id is captured by copy, as `peer` refers into a local list that is gone before any
    // click. The row itself stays until pairedPeerIds changes and the list is rebuilt.
    connect(revoke, &QPushButton::clicked, this,
            [this, peer] { state_.services().hostServer->revokeAuthorizedPeer(peer); });
    layout->addWidget(revoke);
    peerRows_->addWidget(row);
  }
  // Only an open popover is sized here; showBelow sizes a closed one before it appears.
  if (peersPopover_->isVisible()) peersPopover_->adjustSize();
  // After the last device is revoked there is nothing to list and the button is hidden, so the
  // popover closes, which also clears its flag.
  if (peers.empty() && peersPopover_->isVisible()) peersPopover_->hide();
}

// Shows whether a PIN is set, and offers removal only then. The field is left alone, because its
// text follows newAccessPin.
void HostCard::refreshPin() {
  bool locked = state_.services().hostServer->hasAccessPin().get();
  pinButton_->setText(qtActionText(locked ? text::dashboard::pinLocked : text::dashboard::accessPin));
  setButtonSymbol(pinButton_, locked ? Symbol::lockShieldFill : Symbol::lockOpen,
                  locked ? theme::color::blue : theme::whiteLevel(0.85), 13, 5);
  removePin_->setVisible(locked);
}

}  // namespace varnox::ui::dashboard
