/*
 * Builds the direct pairing form and runs one pairing attempt at a time from it. A pasted link
 * that parses fills host, port and PIN and keeps the key it carries. Edits of those fields lead to
 * render(), which derives the error line and the pair button from isPairing_, errorMessage_ and
 * the field texts. performPairing() sets isPairing_, hands the values to the PairingClient and
 * takes the answer in a completion that may outlive the sheet. State is changed first and render()
 * called after it, since the widgets do not follow the members by themselves.
 */
#include "ui/sheets/DirectConnectSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "cloud/CloudError.hpp"
#include "core/model/PairingURI.hpp"
#include "platform/system/ComputerName.hpp"
#include "platform/text/UnicodeText.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"
#include "ui/sheets/SheetInput.hpp"
#include "ui/sheets/SheetWidgets.hpp"

namespace varnox::ui {
namespace {

namespace pairText = text::directPair;

std::string textOf(const QLineEdit* field) { return field->text().toStdString(); }

QLabel* caption(std::string_view text, QWidget* parent) {
  return plainLabel(text, theme::font(12, theme::Weight::semibold), theme::color::secondaryText, parent);
}

QLineEdit* field(std::string_view placeholder, const char* objectName, const QFont& font, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(objectName);
  edit->setPlaceholderText(qtText(placeholder));
  edit->setFont(font);
  return edit;
}

// A caption over its field, 6 points apart.
QVBoxLayout* captioned(std::string_view text, QLineEdit* edit, QWidget* parent) {
  // The column has no parent yet; it gets one when the caller passes it to addLayout().
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  column->addWidget(caption(text, parent));
  column->addWidget(edit);
  return column;
}

}  // namespace

DirectConnectSheet::Options DirectConnectSheet::Options::forThisComputer() {
  return Options{[] { return platform::computerName(); }};
}

DirectConnectSheet::DirectConnectSheet(PairingClient& client, std::function<void(const HostProfile&)> onPaired,
                                       std::function<void()> dismiss, Options options, QWidget* parent)
    : QWidget(parent),
      client_(client),
      onPaired_(std::move(onPaired)),
      dismiss_(std::move(dismiss)),
      computerName_(std::move(options.computerName)) {
  setObjectName("directPairSheet");
  applySheetLook(*this, sheetWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new SheetHeader(
      pairText::title, pairText::subtitle,
      [this] {
        if (dismiss_) dismiss_();
      },
      this);
  header->layout()->setContentsMargins(20, 20, 20, 20);
  column->addWidget(header);
  column->addWidget(divider(this));

  auto* form = new QWidget(this);
  auto* rows = new QVBoxLayout(form);
  rows->setContentsMargins(20, 20, 20, 20);
  rows->setSpacing(14);

  pairingUriField_ = field(pairText::pastePlaceholder, "pairingUri",
                           theme::font(12, theme::Weight::regular, theme::Design::monospaced), form);
  rows->addLayout(captioned(pairText::pasteCaption, pairingUriField_, form));

  auto* address = new QHBoxLayout;
  address->setSpacing(10);
  hostField_ = field(pairText::hostPlaceholder, "hostAddress", theme::font(theme::size::body), form);
  portField_ = field(pairText::portPlaceholder, "port", theme::font(theme::size::body), form);
  portField_->setText(QString::number(defaultControlPort));
  portField_->setFixedWidth(84);
  address->addLayout(captioned(pairText::hostCaption, hostField_, form), 1);
  address->addLayout(captioned(pairText::portCaption, portField_, form), 0);
  rows->addLayout(address);

  pinField_ =
      field(pairText::pinPlaceholder, "pin", theme::font(18, theme::Weight::bold, theme::Design::monospaced), form);
  rows->addLayout(captioned(pairText::pinCaption, pinField_, form));

  errorLine_ = plainLabel("", theme::font(12), theme::color::red, form);
  errorLine_->setObjectName("error");
  errorLine_->setWordWrap(true);
  errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  rows->addWidget(errorLine_);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(8);
  QLabel* hint = plainLabel(pairText::hint, theme::font(11), theme::color::secondaryText, form);
  hint->setWordWrap(true);
  footer->addWidget(hint, 1);
  auto* cancel = new SheetButton(pairText::cancel, ButtonKind::bordered, ButtonSize::regular, form);
  cancel->setObjectName("cancel");
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (dismiss_) dismiss_();
  });
  pairButton_ = new SheetButton(pairText::pairHost, ButtonKind::prominent, ButtonSize::regular, form);
  pairButton_->setObjectName("pairHost");
  pairButton_->setCaptionWidths(72, 72);
  connect(pairButton_, &QPushButton::clicked, this, [this] { performPairing(); });
  footer->addWidget(cancel, 0, Qt::AlignVCenter);
  footer->addWidget(pairButton_, 0, Qt::AlignVCenter);
  rows->addLayout(footer);
  column->addWidget(form);

  // The fields are wired only now, after the port got its default, because render() uses
  // errorLine_ and pairButton_, which do not exist while the fields are being built.
  connect(pairingUriField_, &QLineEdit::textChanged, this, [this] { pastedLinkChanged(); });
  for (QLineEdit* edit : {hostField_, portField_, pinField_}) {
    connect(edit, &QLineEdit::textChanged, this, [this] { render(); });
  }
  // Return in the PIN field pairs as the button would, but never starts a
  // second attempt while one runs.
  connect(pinField_, &QLineEdit::returnPressed, this, [this] {
    if (!isPairing_) performPairing();
  });
  render();
}

// Runs on each change of the link field, so half-typed text is normal: it does not parse, and the
// fields and the stored key stay as they were.
void DirectConnectSheet::pastedLinkChanged() {
  std::optional<PairingURI> link = PairingURI::parse(textOf(pairingUriField_));
  if (!link) return;
  // A setText() that alters a field already calls render() through textChanged, but with the old
  // error still set; the render() at the end is the one that removes it.
  hostField_->setText(qtText(link->host));
  portField_->setText(QString::number(link->port));
  pinField_->setText(qtText(link->pin));
  expectedPubB64_ = link->serverPubB64;
  errorMessage_.reset();
  render();
}

// A running attempt keeps the button off whatever the fields hold, even when an edit triggers
// render() meanwhile. Otherwise a host of spaces and tabs alone counts as missing, and a PIN of
// five or seven characters leaves the button off.
bool DirectConnectSheet::pairEnabled() const {
  if (isPairing_) return false;
  if (trimSpacesAndTabs(textOf(hostField_)).empty()) return false;
  return characterCount(textOf(pinField_)) == 6;
}

void DirectConnectSheet::render() {
  errorLine_->setVisible(errorMessage_.has_value());
  errorLine_->setText(errorMessage_ ? qtText(*errorMessage_) : QString());
  pairButton_->setBusy(isPairing_);
  pairButton_->setEnabled(pairEnabled());
  // The error line changes the height needed. A sheet that is its own window resizes here; an
  // embedded one leaves that to the layout around it.
  updateGeometry();
  if (isWindow()) adjustSize();
}

void DirectConnectSheet::performPairing() {
  const std::string host(platform::trimWhiteSpace(textOf(hostField_)));
  const std::uint16_t port = pairingPortFromText(textOf(portField_));
  const std::string pin(platform::trimWhiteSpace(textOf(pinField_)));
  // Return in the PIN field gets here without passing pairEnabled(), so host and PIN are checked
  // again, on the trimmed values that are sent.
  if (host.empty() || characterCount(pin) != 6) return;

  // Set before the client is called, so the button is off for the whole attempt; both outcomes
  // clear it if the sheet still exists.
  isPairing_ = true;
  errorMessage_.reset();
  render();
  std::string clientName = computerName_ ? computerName_() : std::string();
  if (clientName.empty()) clientName = std::string(pairText::fallbackClientName);

  // `onPaired` is copied into the completion and the sheet held only as a QPointer, so a success
  // that comes after the sheet was destroyed still delivers the profile and touches no freed
  // member.
  client_.pair(
      host, port, pin, expectedPubB64_, clientName,
      [self = QPointer<DirectConnectSheet>(this), onPaired = onPaired_](platform::Outcome<HostProfile> outcome) {
        if (!outcome.ok()) {
          if (!self) return;
          self->isPairing_ = false;
          self->errorMessage_ = failureMessage(outcome.error());
          self->render();
          return;
        }
        if (self) {
          self->isPairing_ = false;
          self->render();
        }
        if (onPaired) onPaired(outcome.get());
        // `self` is tested again because onPaired may have destroyed the sheet in the meantime.
        if (self && self->dismiss_) self->dismiss_();
      });
}

}  // namespace varnox::ui
