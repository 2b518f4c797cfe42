/*
 * Shows the account sheet as one of two bodies, a sign-in form or a card for the signed-in user,
 * and turns their buttons into account operations. The constructor builds both bodies once;
 * afterwards render decides which is visible and copies the current state into the widgets, run by
 * the sheet's own handlers and by the watch on three account values. A handler that signs in,
 * links or sets a password clears the old error first, renders, then starts the operation.
 * Completions hold the sheet through a QPointer, so a result that arrives after the sheet is gone
 * does nothing. Both bodies share errorMessage_ and the googleWaits_ count, and a change to either
 * is seen only after the next render.
 */
#include "ui/sheets/CloudAuthSheet.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "cloud/CloudError.hpp"
#include "cloud/WebAuthSession.hpp"
#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"
#include "ui/sheets/SheetInput.hpp"
#include "ui/sheets/SheetSymbols.hpp"
#include "ui/sheets/SheetWidgets.hpp"

namespace varnox::ui {
namespace {

namespace accountText = text::account;

// Gives UTF-8, so size() of the result counts bytes and not characters; length rules have to go
// through characterCount.
std::string textOf(const QLineEdit* field) { return field->text().toStdString(); }

QLineEdit* textField(std::string_view placeholder, const char* objectName, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(objectName);
  field->setPlaceholderText(qtText(placeholder));
  field->setFont(theme::font(theme::size::body));
  return field;
}

// A field for a password: masked, and kept away from copying, prediction and
// input methods that remember what was typed.
QLineEdit* secureField(std::string_view placeholder, const char* objectName, QWidget* parent) {
  // Builds on textField, so the two kinds of field differ only in the echo mode and the input
  // hints set here.
  QLineEdit* field = textField(placeholder, objectName, parent);
  field->setEchoMode(QLineEdit::Password);
  field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
  return field;
}

// The line starts empty but not hidden; showMessage hides it in the first render that reaches it.
// Wrapping makes its height depend on its width, which fitCardScroll has to allow for.
QLabel* messageLine(const char* objectName, const QColor& color, QWidget* parent) {
  QLabel* label = plainLabel("", theme::font(12), color, parent);
  label->setObjectName(objectName);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Null hides the line and also empties it, so no old message stays behind in the hidden label. A
// present message shows the line even when its text is empty.
void showMessage(QLabel* line, const std::optional<std::string>& message) {
  line->setVisible(message.has_value());
  line->setText(message ? qtText(*message) : QString());
}

// Draws the picture at twice its logical size: 46 * 2 gives a pixmap of 92 by 92 pixels, while the
// drawing below keeps to coordinates from 0 to 46.
QPixmap avatar() {
  constexpr double side = 46;
  constexpr double ratio = 2;
  QPixmap pixmap(static_cast<int>(side * ratio), static_cast<int>(side * ratio));
  pixmap.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap's ratio is changed and the pixmap is
    // returned.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::withOpacity(theme::color::blue, 0.18));
    painter.drawEllipse(QRectF(0, 0, side, side));
    // Centred in the circle: (46 - 26) / 2 leaves 10 on each side.
    constexpr double symbol = 26;
    painter.drawPixmap(QPointF((side - symbol) / 2, (side - symbol) / 2),
                       sheetSymbol(SheetSymbol::personCircle, symbol, theme::color::blue, ratio));
  }
  // Set only after painting. A painter opened on a pixmap that already has ratio 2 scales by
  // itself, and the explicit scale above would then double the drawing again.
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QFrame* separatorLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  // The style sheet takes alpha out of 255: 0.12 * 255 is 30.6, rounded to 31.
  line->setStyleSheet(QString("background: rgba(255, 255, 255, %1); border: none;").arg(qRound(0.12 * 255)));
  return line;
}

}  // namespace

// One sign-in method and whether it is linked, as a capsule.
class CloudAuthSheet::ProviderBadge final : public QFrame {
 public:
  // The symbol stays blank until the first setLinked, so a badge needs that call before it says
  // anything. The object name has to be set by then too, because setLinked builds its style rule
  // from it.
  ProviderBadge(std::string_view label, const char* objectName, QWidget* parent) : QFrame(parent) {
    setObjectName(objectName);
    setFixedHeight(20);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 9, 0);
    row->setSpacing(4);
    symbol_ = new QLabel(this);
    symbol_->setObjectName("symbol");
    caption_ = plainLabel(label, theme::font(11), theme::color::secondaryText, this);
    caption_->setObjectName("caption");
    row->addWidget(symbol_);
    row->addWidget(caption_);
  }

  void setLinked(bool linked) {
    setProperty("linked", linked);
    symbol_->setPixmap(linked ? sheetSymbol(SheetSymbol::checkmarkCircle, 10, theme::color::green)
                              : sheetSymbol(SheetSymbol::dashedCircle, 10, theme::color::secondaryText));
    setTextColor(caption_, linked ? QColor(Qt::white) : theme::color::secondaryText);
    const QColor tint = theme::withOpacity(linked ? theme::color::green : QColor(Qt::white), 0.1);
    // The rule names the badge's id because QLabel is itself a QFrame: a plain QFrame rule would
    // also reach the symbol and the caption and give each a rounded background of its own.
    setStyleSheet(QString("QFrame#%1 { background: rgba(%2, %3, %4, %5); border-radius: 10px; }")
                      .arg(objectName())
                      .arg(tint.red())
                      .arg(tint.green())
                      .arg(tint.blue())
                      .arg(tint.alpha()));
  }

 private:
  QLabel* symbol_;
  QLabel* caption_;
};

// Both bodies are built here and live as long as the sheet; switching between them only changes
// visibility, so typed text survives the switch. The account is kept by reference and must outlive
// the sheet.
CloudAuthSheet::CloudAuthSheet(VarnoxAccountManager& account, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), account_(account), dismiss_(std::move(dismiss)) {
  setObjectName("accountSheet");
  applySheetLook(*this, sheetWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new SheetHeader(
      accountText::titleSignIn, accountText::subtitle, [this] { dismissSheet(); }, this);
  header_->layout()->setContentsMargins(20, 20, 20, 20);
  column->addWidget(header_);
  column->addWidget(divider(this));

  form_ = authFormBody();
  column->addWidget(form_);

  cardScroll_ = new QScrollArea(this);
  cardScroll_->setObjectName("cardScroll");
  cardScroll_->setWidgetResizable(true);
  cardScroll_->setFrameShape(QFrame::NoFrame);
  cardScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cardScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  card_ = signedInBody();
  // The card is created without a parent, and the scroll area takes ownership of it here.
  cardScroll_->setWidget(card_);
  // Lets eventFilter hear the card's layout requests, which is how the scroll area's height
  // follows the card between renders.
  card_->installEventFilter(this);
  cardScroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(cardScroll_);

  // These are the account values that render and its helpers read. A further observable read there
  // has to be added here too, or its changes would not reach the sheet by themselves.
  platform::watch(
      this, [this] { render(); }, account_.user, account_.isBusy, account_.wsConnected);
  // The first render is called outright, so the starting state does not wait for an account value
  // to change. It has to come after both bodies are built, since it touches widgets of each.
  render();
}

// The same test as in render: being signed in is not enough, the user's data must be there as
// well, because renderCard reads it. Until then the form stays up.
bool CloudAuthSheet::showsSignedInCard() const { return account_.isSignedIn() && account_.user.get(); }

// Builds the form with its fixed texts and connections only. What is visible, enabled or showing
// an error is left to renderForm, which runs before the sheet is first used.
QWidget* CloudAuthSheet::authFormBody() {
  auto* body = new QWidget(this);
  body->setObjectName("authForm");
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(20, 20, 20, 20);
  rows->setSpacing(14);

  appleButton_ = new SheetButton(accountText::continueWithApple, ButtonKind::apple, ButtonSize::regular, body);
  appleButton_->setObjectName("continueWithApple");
  appleButton_->setFixedHeight(40);
  appleButton_->setFont(theme::font(14, theme::Weight::semibold));
  appleButton_->setIcon(symbolBeforeCaption(sheetSymbol(SheetSymbol::appleLogo, 16, Qt::black)));
  appleButton_->setIconSize(symbolBeforeCaptionSize(16));
  connect(appleButton_, &QPushButton::clicked, this, [this] { handleAppleSignInWeb(); });
  rows->addWidget(appleButton_);

  googleButton_ = new SheetButton(accountText::continueWithGoogle, ButtonKind::google, ButtonSize::regular, body);
  googleButton_->setObjectName("continueWithGoogle");
  googleButton_->setFixedHeight(40);
  googleButton_->setFont(theme::font(14, theme::Weight::semibold));
  googleButton_->setIcon(symbolBeforeCaption(sheetSymbol(SheetSymbol::googleLetter, 16, Qt::white)));
  googleButton_->setIconSize(symbolBeforeCaptionSize(16));
  connect(googleButton_, &QPushButton::clicked, this, [this] { handleGoogleSignIn(); });
  rows->addWidget(googleButton_);

  // googleWaitRow makes the row a child of the sheet; adding it to this layout moves it into the
  // form's body.
  formGoogleWait_ = googleWaitRow("googleWait");
  rows->addWidget(formGoogleWait_);

  auto* separator = new QHBoxLayout;
  separator->setSpacing(10);
  separator->addWidget(separatorLine(body), 1);
  separator->addWidget(plainLabel(accountText::orWithEmail, theme::font(11), theme::color::secondaryText, body));
  separator->addWidget(separatorLine(body), 1);
  rows->addLayout(separator);

  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  modeSignIn_ = new SheetButton(accountText::modeSignIn, ButtonKind::segment, ButtonSize::regular, body);
  modeSignIn_->setObjectName("modeSignIn");
  modeSignIn_->setProperty("segment", "first");
  modeCreate_ = new SheetButton(accountText::modeCreate, ButtonKind::segment, ButtonSize::regular, body);
  modeCreate_->setObjectName("modeCreate");
  modeCreate_->setProperty("segment", "last");
  auto* group = new QButtonGroup(body);
  // With an exclusive group a click on the segment already chosen leaves it checked, so one of the
  // two stays selected.
  group->setExclusive(true);
  for (SheetButton* segment : {modeSignIn_, modeCreate_}) {
    segment->setCheckable(true);
    group->addButton(segment);
    segments->addWidget(segment, 1);
  }
  connect(modeSignIn_, &QPushButton::clicked, this, [this] { setCreatingAccount(false); });
  connect(modeCreate_, &QPushButton::clicked, this, [this] { setCreatingAccount(true); });
  rows->addLayout(segments);

  nameField_ = textField(accountText::displayNamePlaceholder, "displayName", body);
  emailField_ = textField(accountText::emailPlaceholder, "email", body);
  passwordField_ = secureField(accountText::passwordPlaceholder, "password", body);
  // Each edit runs only renderForm, enough to update the submit button without laying out the card
  // and resizing the sheet on every key.
  for (QLineEdit* field : {nameField_, emailField_, passwordField_}) {
    rows->addWidget(field);
    connect(field, &QLineEdit::textChanged, this, [this] { renderForm(); });
  }
  // Return submits as the button would, but never while a sign-in runs.
  connect(passwordField_, &QLineEdit::returnPressed, this, [this] {
    if (!account_.isBusy.get()) submitAuth();
  });

  formError_ = messageLine("formError", theme::color::red, body);
  rows->addWidget(formError_);

  rows->addSpacing(4);
  auto* submitRow = new QHBoxLayout;
  submitRow->setSpacing(12);
  QLabel* note = plainLabel(accountText::encryptionNote, theme::font(11), theme::color::secondaryText, body);
  note->setWordWrap(true);
  submitRow->addWidget(note, 1);
  submitButton_ = new SheetButton(accountText::submitSignIn, ButtonKind::prominent, ButtonSize::regular, body);
  submitButton_->setObjectName("submit");
  submitButton_->setCaptionWidths(96, 90);
  connect(submitButton_, &QPushButton::clicked, this, [this] { submitAuth(); });
  submitRow->addWidget(submitButton_, 0, Qt::AlignVCenter);
  rows->addLayout(submitRow);
  return body;
}

// Builds the card without any user data; renderCard fills in the names, badges, colours and
// captions each time. The body has no parent until the constructor hands it to the scroll area.
QWidget* CloudAuthSheet::signedInBody() {
  auto* body = new QWidget;
  body->setObjectName("signedInCard");
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);

  QFrame* userCard = tintedCard("userCard", 14, 0.05, body);
  auto* userRow = new QHBoxLayout(userCard);
  userRow->setContentsMargins(14, 14, 14, 14);
  userRow->setSpacing(12);
  auto* avatarLabel = new QLabel(userCard);
  avatarLabel->setFixedSize(46, 46);
  avatarLabel->setPixmap(avatar());
  userRow->addWidget(avatarLabel, 0, Qt::AlignTop);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(3);
  userTitle_ = new ElidedLabel(userCard);
  userTitle_->setObjectName("userTitle");
  userTitle_->setFont(theme::font(15, theme::Weight::semibold));
  setTextColor(userTitle_, Qt::white);
  userSubtitle_ = new ElidedLabel(userCard);
  userSubtitle_->setObjectName("userSubtitle");
  userSubtitle_->setFont(theme::font(12.5));
  setTextColor(userSubtitle_, theme::color::secondaryText);
  auto* live = new QWidget(userCard);
  live->setObjectName("liveBadge");
  auto* liveRow = new QHBoxLayout(live);
  liveRow->setContentsMargins(0, 0, 0, 0);
  liveRow->setSpacing(4);
  liveDot_ = new QLabel(live);
  liveText_ = plainLabel("", theme::font(11), theme::color::green, live);
  liveText_->setObjectName("liveText");
  liveRow->addWidget(liveDot_);
  liveRow->addWidget(liveText_);
  liveRow->addStretch(1);
  lines->addWidget(userTitle_);
  lines->addWidget(userSubtitle_);
  lines->addWidget(live);
  userRow->addLayout(lines, 1);
  column->addWidget(userCard);

  QFrame* methods = tintedCard("methodsCard", 12, 0.04, body);
  auto* methodRows = new QVBoxLayout(methods);
  methodRows->setContentsMargins(12, 12, 12, 12);
  methodRows->setSpacing(8);
  methodRows->addWidget(
      plainLabel(accountText::linkedMethods, theme::font(12.5, theme::Weight::semibold), Qt::white, methods));
  auto* badges = new QHBoxLayout;
  badges->setSpacing(8);
  appleBadge_ = new ProviderBadge(accountText::providerApple, "badgeApple", methods);
  googleBadge_ = new ProviderBadge(accountText::providerGoogle, "badgeGoogle", methods);
  passwordBadge_ = new ProviderBadge(accountText::providerPassword, "badgePassword", methods);
  for (ProviderBadge* badge : {appleBadge_, googleBadge_, passwordBadge_}) badges->addWidget(badge);
  badges->addStretch(1);
  methodRows->addLayout(badges);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  linkApple_ = new SheetButton(accountText::linkApple, ButtonKind::bordered, ButtonSize::small, methods);
  linkApple_->setObjectName("linkApple");
  linkApple_->setIcon(QIcon(sheetSymbol(SheetSymbol::appleLogo, 12, theme::whiteLevel(0.92))));
  linkApple_->setIconSize(QSize(12, 12));
  connect(linkApple_, &QPushButton::clicked, this, [this] { handleAppleLinkWeb(); });
  linkGoogle_ = new SheetButton(accountText::linkGoogle, ButtonKind::bordered, ButtonSize::small, methods);
  linkGoogle_->setObjectName("linkGoogle");
  connect(linkGoogle_, &QPushButton::clicked, this, [this] { handleGoogleLink(); });
  passwordToggle_ = new SheetButton(accountText::setPassword, ButtonKind::bordered, ButtonSize::small, methods);
  passwordToggle_->setObjectName("passwordToggle");
  connect(passwordToggle_, &QPushButton::clicked, this, [this] { togglePasswordEditor(); });
  for (SheetButton* button : {linkApple_, linkGoogle_, passwordToggle_}) buttons->addWidget(button);
  buttons->addStretch(1);
  methodRows->addLayout(buttons);

  // A second wait row for the same count: a browser wait begun from the form or from the card
  // raises googleWaits_, and both rows follow it.
  cardGoogleWait_ = googleWaitRow("linkGoogleWait");
  methodRows->addWidget(cardGoogleWait_);

  passwordEditor_ = new QWidget(methods);
  passwordEditor_->setObjectName("passwordEditor");
  auto* editorRows = new QVBoxLayout(passwordEditor_);
  editorRows->setContentsMargins(0, 0, 0, 0);
  editorRows->setSpacing(8);
  currentPassword_ = secureField(accountText::currentPasswordPlaceholder, "currentPassword", passwordEditor_);
  newPassword_ = secureField(accountText::newPasswordPlaceholder, "newPassword", passwordEditor_);
  editorRows->addWidget(currentPassword_);
  editorRows->addWidget(newPassword_);
  // The save button's state is set in renderCard, so this field needs the full render, unlike the
  // form's fields. The current password has no such connection because it does not affect the
  // button.
  connect(newPassword_, &QLineEdit::textChanged, this, [this] { render(); });
  auto* editorButtons = new QHBoxLayout;
  editorButtons->setSpacing(8);
  editorButtons->addStretch(1);
  auto* cancel = new SheetButton(accountText::cancel, ButtonKind::bordered, ButtonSize::small, passwordEditor_);
  cancel->setObjectName("cancelPassword");
  connect(cancel, &QPushButton::clicked, this, [this] { cancelPasswordEditor(); });
  savePassword_ = new SheetButton(accountText::savePassword, ButtonKind::prominent, ButtonSize::small, passwordEditor_);
  savePassword_->setObjectName("savePassword");
  connect(savePassword_, &QPushButton::clicked, this, [this] { submitSetPassword(); });
  editorButtons->addWidget(cancel);
  editorButtons->addWidget(savePassword_);
  editorRows->addLayout(editorButtons);
  methodRows->addWidget(passwordEditor_);
  column->addWidget(methods);

  cardStatus_ = messageLine("cardStatus", theme::color::green, body);
  cardError_ = messageLine("cardError", theme::color::red, body);
  column->addWidget(cardStatus_);
  column->addWidget(cardError_);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(8);
  auto* deleteButton = new SheetButton(accountText::deleteAccount, ButtonKind::destructive, ButtonSize::regular, body);
  deleteButton->setObjectName("deleteAccount");
  connect(deleteButton, &QPushButton::clicked, this, [this] { askToDelete(); });
  auto* signOutButton = new SheetButton(accountText::signOut, ButtonKind::bordered, ButtonSize::regular, body);
  signOutButton->setObjectName("signOut");
  connect(signOutButton, &QPushButton::clicked, this, [this] { signOut(); });
  auto* doneButton = new SheetButton(accountText::done, ButtonKind::prominent, ButtonSize::regular, body);
  doneButton->setObjectName("done");
  connect(doneButton, &QPushButton::clicked, this, [this] { dismissSheet(); });
  bottom->addWidget(deleteButton);
  bottom->addStretch(1);
  bottom->addWidget(signOutButton);
  bottom->addWidget(doneButton);
  column->addLayout(bottom);
  return body;
}

// Makes one wait row; the form and the card each get their own, since a widget can sit in only one
// layout.
QWidget* CloudAuthSheet::googleWaitRow(const char* objectName) {
  auto* row = new QWidget(this);
  row->setObjectName(objectName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new Spinner(12, row));
  layout->addWidget(
      plainLabel(text::accountBrowserWait::waitingForGoogle, theme::font(11), theme::color::secondaryText, row), 1);
  auto* cancel = new SheetButton(text::accountBrowserWait::cancel, ButtonKind::bordered, ButtonSize::small, row);
  cancel->setObjectName("cancelGoogle");
  // Only asks the account to end the browser session. The row is not hidden here: that happens
  // when the pending completion lowers googleWaits_ and renders.
  connect(cancel, &QPushButton::clicked, this, [this] { account_.cancelWebAuthSession(); });
  layout->addWidget(cancel);
  return row;
}

// Brings every widget in line with the account and the sheet's own fields. It starts nothing and
// changes none of those fields, so it may be called at any point and repeatedly.
void CloudAuthSheet::render() {
  const bool signedIn = account_.isSignedIn();
  // One local copy serves both the test and renderCard, so the card cannot be handed a user that
  // has vanished in between.
  const std::optional<CloudUser> user = account_.user.get();
  header_->setTitle(signedIn             ? accountText::titleSignedIn
                    : isCreatingAccount_ ? accountText::titleCreate
                                         : accountText::titleSignIn);
  const bool showCard = signedIn && user;
  form_->setVisible(!showCard);
  cardScroll_->setVisible(showCard);
  // The form is updated even while hidden, so it is already correct when a sign-out brings it
  // back. The card is updated only when there is a user to show.
  renderForm();
  if (showCard) renderCard(*user);
  // Has to follow the visibility changes, because the size hint depends on which rows are shown. A
  // sheet embedded in another widget leaves the resizing to its parent's layout; one that is a
  // window must do it itself.
  updateGeometry();
  if (isWindow()) adjustSize();
}

void CloudAuthSheet::renderForm() {
  const bool busy = account_.isBusy.get();
  appleButton_->setEnabled(!busy);
  googleButton_->setEnabled(!busy);
  formGoogleWait_->setVisible(googleWaits_ > 0);
  // The order of these two does not matter: the exclusive group ignores unchecking its current
  // button, and checking the other one unchecks it.
  modeSignIn_->setChecked(!isCreatingAccount_);
  modeCreate_->setChecked(isCreatingAccount_);
  nameField_->setVisible(isCreatingAccount_);
  showMessage(formError_, errorMessage_);
  submitButton_->setCaption(qtText(isCreatingAccount_ ? accountText::submitCreate : accountText::submitSignIn));
  submitButton_->setBusy(busy);
  submitButton_->setEnabled(submitEnabled());
}

// The submit button's rule: no operation running, an address that is more than spaces and tabs,
// and a password of at least 8 characters. An address of two spaces trims to nothing and keeps the
// button off; a password of 7 characters does too, and the eighth turns it on. The trimming is
// only for this test.
bool CloudAuthSheet::submitEnabled() const {
  if (account_.isBusy.get()) return false;
  if (trimSpacesAndTabs(textOf(emailField_)).empty()) return false;
  return characterCount(textOf(passwordField_)) >= 8;
}

// Requires a user, so only render calls it, after its check. It ends by fitting the scroll area,
// once the rows that change the card's height have been shown or hidden.
void CloudAuthSheet::renderCard(const CloudUser& user) {
  std::set<std::string> linked;
  for (const std::string& provider : user.linked_providers.value_or(std::vector<std::string>{})) {
    // Lower case makes the lookups below ignore how the provider is written: "Google" and "google"
    // both count as linked, and the set folds them into one. A null list counts as no provider.
    linked.insert(QString::fromStdString(provider).toLower().toStdString());
  }
  const bool apple = linked.contains("apple");
  const bool google = linked.contains("google");
  const bool password = linked.contains("password");
  const bool busy = account_.isBusy.get();
  const bool live = account_.wsConnected.get();

  // The title falls back from the name to the e-mail address and then to a fixed text. Without a
  // name the address therefore appears both here and in the subtitle.
  userTitle_->setText(qtText(user.name    ? *user.name
                             : user.email ? *user.email
                                          : std::string(accountText::fallbackUserName)));
  userSubtitle_->setVisible(user.email.has_value());
  userSubtitle_->setText(user.email ? qtText(*user.email) : QString());
  const QColor liveColor = live ? theme::color::green : theme::color::orange;
  liveDot_->setPixmap(sheetSymbol(SheetSymbol::dot, 9, liveColor));
  liveText_->setText(qtText(live ? accountText::cloudLive : accountText::reconnecting));
  setTextColor(liveText_, liveColor);

  appleBadge_->setLinked(apple);
  googleBadge_->setLinked(google);
  passwordBadge_->setLinked(password);
  linkApple_->setVisible(!apple);
  linkApple_->setEnabled(!busy);
  linkGoogle_->setVisible(!google);
  linkGoogle_->setEnabled(!busy);
  cardGoogleWait_->setVisible(googleWaits_ > 0);
  passwordToggle_->setCaption(qtText(password ? accountText::changePassword : accountText::setPassword));

  passwordEditor_->setVisible(showPasswordEditor_);
  // Without a linked password there is no current one to ask for, so the field is hidden; left
  // empty, it reaches submitSetPassword as null.
  currentPassword_->setVisible(password);
  savePassword_->setEnabled(!busy && characterCount(textOf(newPassword_)) >= 8);
  showMessage(cardStatus_, statusMessage_);
  showMessage(cardError_, errorMessage_);

  fitCardScroll();
}

// Gives the scroll area the card's full height up to cardMaxHeight, so a short card shows no
// scroll bar and a taller one scrolls inside that limit. Wrapped lines make the height depend on
// the width, hence the question for sheetWidth and not for the plain size hint.
void CloudAuthSheet::fitCardScroll() {
  const int height = card_->hasHeightForWidth() ? card_->heightForWidth(sheetWidth) : card_->sizeHint().height();
  cardScroll_->setFixedHeight(std::min(height, cardMaxHeight));
}

bool CloudAuthSheet::eventFilter(QObject* watched, QEvent* event) {
  // The card's own layout knows its height only once it has taken in the
  // lines just shown or hidden; it asks again each time it has.
  if (watched == card_ && event->type() == QEvent::LayoutRequest) fitCardScroll();
  // The filter only listens: the base class's answer lets the event go on to the card.
  return QWidget::eventFilter(watched, event);
}

// Makes the completion for a sign-in and, for Google, counts the wait at once, not when the
// operation starts. Call it only when the operation surely follows, or the count never comes down
// again. With cancelIsSilent a browser cancel only renders; the e-mail operations pass false, so
// each of their failures is shown.
VarnoxAccountManager::Finished CloudAuthSheet::signInFinished(bool cancelIsSilent, bool google) {
  if (google) ++googleWaits_;
  return [self = QPointer<CloudAuthSheet>(this), cancelIsSilent, google](std::exception_ptr failure) {
    if (!self) return;
    // Lowered before any branch, so success, cancel and failure all release the wait and the
    // render below sees the new count. A count, unlike a flag, keeps the row up while one of two
    // overlapping waits remains: 2, then 1, then 0.
    if (google) --self->googleWaits_;
    if (!failure) return self->dismissSheet();
    if (cancelIsSilent && isWebAuthCancelled(failure)) return self->render();
    self->showFailure(failure);
  };
}

// The counterpart of signInFinished for links: success leaves the sheet open with a status line,
// and a cancel sets neither message. The completion keeps linkedText as a view and not a copy, so
// the text must live until the operation ends; a temporary string would dangle.
VarnoxAccountManager::Finished CloudAuthSheet::linkFinished(std::string_view linkedText, bool google) {
  if (google) ++googleWaits_;
  return [self = QPointer<CloudAuthSheet>(this), linkedText, google](std::exception_ptr failure) {
    if (!self) return;
    if (google) --self->googleWaits_;
    if (!failure) {
      self->statusMessage_ = std::string(linkedText);
    } else if (!isWebAuthCancelled(failure)) {
      self->errorMessage_ = failureMessage(failure);
    }
    // Needed in all three cases, since even a cancel has to take the wait row away.
    self->render();
  };
}

void CloudAuthSheet::showFailure(const std::exception_ptr& failure) {
  errorMessage_ = failureMessage(failure);
  render();
}

void CloudAuthSheet::dismissSheet() {
  // An empty function is allowed and makes this do nothing; calling it unchecked would throw.
  if (dismiss_) dismiss_();
}

void CloudAuthSheet::handleAppleSignInWeb() {
  errorMessage_.reset();
  render();
  account_.signInWithAppleWeb(signInFinished(true, false));
}

void CloudAuthSheet::handleGoogleSignIn() {
  errorMessage_.reset();
  // Made before the render because making it raises googleWaits_; the other way round, that render
  // would still leave the wait row hidden. The Apple sign-in counts no wait, so its order is free.
  VarnoxAccountManager::Finished finished = signInFinished(true, true);
  render();
  account_.signInWithGoogle(std::move(finished));
}

// Sends the fields as typed, the address untrimmed. An empty name becomes null and not an empty
// string. The mode decides the operation, so a name typed earlier and now hidden is not sent with
// a login.
void CloudAuthSheet::submitAuth() {
  errorMessage_.reset();
  render();
  const std::string email = textOf(emailField_);
  const std::string password = textOf(passwordField_);
  if (isCreatingAccount_) {
    const std::string name = textOf(nameField_);
    account_.registerEmail(email, password, name.empty() ? std::nullopt : std::optional<std::string>(name),
                           signInFinished(false, false));
  } else {
    account_.loginEmail(email, password, signInFinished(false, false));
  }
}

// Only the mode changes: the address, the password and any error stay as they were, so a user who
// chose the wrong mode need not type again.
void CloudAuthSheet::setCreatingAccount(bool creating) {
  isCreatingAccount_ = creating;
  render();
}

void CloudAuthSheet::handleAppleLinkWeb() {
  errorMessage_.reset();
  statusMessage_.reset();
  render();
  account_.linkAppleWeb(linkFinished(accountText::appleLinked, false));
}

void CloudAuthSheet::handleGoogleLink() {
  errorMessage_.reset();
  statusMessage_.reset();
  // As in handleGoogleSignIn, the wait has to be counted before the render that shows it.
  VarnoxAccountManager::Finished finished = linkFinished(accountText::googleLinked, true);
  render();
  account_.linkGoogle(std::move(finished));
}

void CloudAuthSheet::togglePasswordEditor() {
  showPasswordEditor_ = !showPasswordEditor_;
  render();
}

void CloudAuthSheet::cancelPasswordEditor() {
  // Lowered before the fields are cleared: clearing newPassword_ emits textChanged and renders at
  // once, and that render should already find the editor closed. The render at the end is still
  // needed, since clearing an empty field emits nothing.
  showPasswordEditor_ = false;
  currentPassword_->clear();
  newPassword_->clear();
  render();
}

// A failure leaves the editor open with both passwords in place, so the user can correct and
// retry. Only success closes the editor, clears the fields and sets the status line.
void CloudAuthSheet::submitSetPassword() {
  errorMessage_.reset();
  statusMessage_.reset();
  const std::string current = textOf(currentPassword_);
  const std::string replacement = textOf(newPassword_);
  render();
  account_.setPassword(replacement, current.empty() ? std::nullopt : std::optional<std::string>(current),
                       [self = QPointer<CloudAuthSheet>(this)](std::exception_ptr failure) {
                         if (!self) return;
                         if (failure) return self->showFailure(failure);
                         self->showPasswordEditor_ = false;
                         self->currentPassword_->clear();
                         self->newPassword_->clear();
                         self->statusMessage_ = std::string(accountText::passwordUpdated);
                         self->render();
                       });
}

void CloudAuthSheet::askToDelete() {
  showDeleteConfirm_ = true;
  // While the pointer still refers to a box, a second click opens no other one.
  if (deleteConfirm_) return;
  auto* box = new QMessageBox(this);
  deleteConfirm_ = box;
  box->setObjectName("deleteConfirm");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setWindowTitle(qtText(accountText::deleteConfirmTitle));
  box->setText(qtText(accountText::deleteConfirmTitle));
  box->setInformativeText(qtText(accountText::deleteConfirmMessage));
  QPushButton* deleteForever = box->addButton(qtText(accountText::deleteForever), QMessageBox::DestructiveRole);
  deleteForever->setObjectName("deleteForever");
  deleteForever->setProperty("kind", "destructive");
  QPushButton* cancel = box->addButton(qtText(accountText::cancel), QMessageBox::RejectRole);
  cancel->setObjectName("cancelDelete");
  // Return and Escape both keep the account.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // The account is deleted only for this one button; every other way out of the box falls through
  // without effect.
  connect(box, &QMessageBox::buttonClicked, this, [this, deleteForever](QAbstractButton* clicked) {
    if (clicked == deleteForever) deleteAccountForever();
  });
  connect(box, &QDialog::finished, this, [this] { showDeleteConfirm_ = false; });
  // Returns at once and does not wait for the answer, which arrives through the connections above.
  // They must therefore be made before this line.
  box->open();
}

// Reached only through the confirmation box. A failure keeps the sheet open and shows its message;
// success closes the sheet.
void CloudAuthSheet::deleteAccountForever() {
  account_.deleteAccount([self = QPointer<CloudAuthSheet>(this)](std::exception_ptr failure) {
    if (!self) return;
    if (failure) return self->showFailure(failure);
    self->dismissSheet();
  });
}

void CloudAuthSheet::signOut() {
  // This completion carries no failure, so the sheet closes whenever it runs.
  account_.signOut([self = QPointer<CloudAuthSheet>(this)] {
    if (self) self->dismissSheet();
  });
}

}  // namespace varnox::ui
