/*
 * Shows the host's open pairing window as a QR code, PIN, address and countdown, and swaps to an
 * expired view once the time is up. The host server owns PIN, link and expiry; refreshCountdown()
 * turns the expiry into remainingSeconds_, which render() reads, so the refresh has to come first.
 * Showing the sheet starts the server and opens a window if needed, then a chain of one-second
 * ticks repeats refresh and render until the sheet is hidden or destroyed. Changes in the server's
 * observables also lead to render().
 */
#include "ui/sheets/PairingQRCodeSheet.hpp"

#include <qrencode.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "host/server/HostServer.hpp"
#include "platform/base/UniqueHandle.hpp"
#include "platform/ui-bridge/ObservableBinding.hpp"
#include "transport/VarnoxUdpBroker.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"
#include "ui/sheets/SheetInput.hpp"
#include "ui/sheets/SheetSymbols.hpp"
#include "ui/sheets/SheetWidgets.hpp"

namespace varnox::ui {
namespace {

namespace qrText = text::pairingQr;

using QrCode = platform::UniqueHandle<QRcode, QRcode_free>;

// The remaining time is orange from this many seconds on.
constexpr int warningSeconds = 30;
// The generated image ends at the outermost modules, so this margin supplies the blank border
// around the code.
constexpr int whiteMargin = 14;

QFont letterSpaced(QFont font, double spacing) {
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  return font;
}

}  // namespace

PairingQRCodeSheet::Environment PairingQRCodeSheet::Environment::forThisComputer(platform::MainScheduler& scheduler) {
  return Environment{&scheduler, [] { return std::chrono::system_clock::now(); },
                     &platform::InterfaceEnumerator::system()};
}

std::optional<QImage> PairingQRCodeSheet::generateQRImage(std::string_view text) {
  // Version 0 lets libqrencode pick the smallest symbol that holds the bytes at level M. It
  // returns null when the text is too long to fit, and the caller then gets no image.
  QrCode code(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                                QR_ECLEVEL_M));
  if (!code || code->width <= 0) return std::nullopt;
  const int modules = code->width;
  QImage image(modules * modulePixels, modules * modulePixels, QImage::Format_Grayscale8);
  if (image.isNull()) return std::nullopt;
  image.fill(Qt::white);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // The low bit of each module's byte is set for a dark module.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      // Each module becomes a square of modulePixels by modulePixels bytes, one byte per pixel. If
      // modulePixels were 4, module x = 2 would fill bytes 8 to 11 in four rows. scanLine() finds
      // each row because QImage pads rows to a multiple of 4 bytes.
      for (int row = 0; row < modulePixels; ++row) {
        uchar* line = image.scanLine(y * modulePixels + row);
        std::fill(line + x * modulePixels, line + (x + 1) * modulePixels, uchar{0});
      }
    }
  }
  return image;
}

PairingQRCodeSheet::PairingQRCodeSheet(HostServer& hostServer, Environment environment, std::function<void()> dismiss,
                                       QWidget* parent)
    : QWidget(parent), hostServer_(hostServer), environment_(std::move(environment)), dismiss_(std::move(dismiss)) {
  setObjectName("pairingQrSheet");
  applySheetLook(*this, sheetWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(18);
  const auto close = [this] {
    if (dismiss_) dismiss_();
  };
  column->addWidget(new SheetHeader(qrText::title, qrText::subtitle, close, this));

  active_ = new QWidget(this);
  active_->setObjectName("activeWindow");
  auto* entries = new QVBoxLayout(active_);
  entries->setContentsMargins(0, 0, 0, 0);
  entries->setSpacing(18);

  qrFrame_ = tintedCard("qrFrame", 18, 1.0, active_);
  auto* frameLayout = new QVBoxLayout(qrFrame_);
  frameLayout->setContentsMargins(whiteMargin, whiteMargin, whiteMargin, whiteMargin);
  qrCode_ = new QLabel(qrFrame_);
  qrCode_->setObjectName("qrCode");
  qrCode_->setFixedSize(qrSide, qrSide);
  qrCode_->setAlignment(Qt::AlignCenter);
  frameLayout->addWidget(qrCode_);
  entries->addWidget(qrFrame_, 0, Qt::AlignHCenter);

  auto* pinBlock = new QVBoxLayout;
  pinBlock->setSpacing(6);
  QLabel* pinCaption = plainLabel(qrText::pinCaption, letterSpaced(theme::font(10.5, theme::Weight::semibold), 1.2),
                                  theme::color::secondaryText, active_);
  pin_ = plainLabel("", letterSpaced(theme::font(36, theme::Weight::bold, theme::Design::monospaced), 6), Qt::white,
                    active_);
  pin_->setObjectName("pin");
  pinBlock->addWidget(pinCaption, 0, Qt::AlignHCenter);
  pinBlock->addWidget(pin_, 0, Qt::AlignHCenter);
  entries->addLayout(pinBlock);

  auto* info = new QVBoxLayout;
  info->setSpacing(4);
  addressLine_ = plainLabel("", theme::font(11.5, theme::Weight::regular, theme::Design::monospaced),
                            theme::color::secondaryText, active_);
  addressLine_->setObjectName("addressLine");
  expiryLine_ = plainLabel("", theme::font(11), theme::color::secondaryText, active_);
  expiryLine_->setObjectName("expiryLine");
  info->addWidget(addressLine_, 0, Qt::AlignHCenter);
  info->addWidget(expiryLine_, 0, Qt::AlignHCenter);
  entries->addLayout(info);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  copyButton_ = new SheetButton(qrText::copyUri, ButtonKind::bordered, ButtonSize::regular, active_);
  copyButton_->setObjectName("copyUri");
  connect(copyButton_, &QPushButton::clicked, this, [this] { copyPairingUri(); });
  auto* newPinButton = new SheetButton(qrText::newPin, ButtonKind::bordered, ButtonSize::regular, active_);
  newPinButton->setObjectName("newPin");
  connect(newPinButton, &QPushButton::clicked, this, [this] { newPin(); });
  auto* done = new SheetButton(qrText::done, ButtonKind::prominent, ButtonSize::regular, active_);
  done->setObjectName("done");
  connect(done, &QPushButton::clicked, this, close);
  buttons->addWidget(copyButton_);
  buttons->addWidget(newPinButton);
  buttons->addStretch(1);
  buttons->addWidget(done);
  entries->addLayout(buttons);
  column->addWidget(active_);

  expired_ = new QWidget(this);
  expired_->setObjectName("expiredState");
  auto* expiredColumn = new QVBoxLayout(expired_);
  expiredColumn->setContentsMargins(0, 36, 0, 36);
  expiredColumn->setSpacing(12);
  auto* clock = new QLabel(expired_);
  clock->setPixmap(sheetSymbol(SheetSymbol::clockExclamation, 30, theme::color::orange));
  QLabel* expiredTitle =
      plainLabel(qrText::expired, theme::font(14, theme::Weight::semibold), theme::whiteLevel(0.96), expired_);
  expiredTitle->setObjectName("expiredTitle");
  auto* generate = new SheetButton(qrText::generateNewPin, ButtonKind::prominent, ButtonSize::regular, expired_);
  generate->setObjectName("generateNewPin");
  connect(generate, &QPushButton::clicked, this, [this] { newPin(); });
  expiredColumn->addWidget(clock, 0, Qt::AlignHCenter);
  expiredColumn->addWidget(expiredTitle, 0, Qt::AlignHCenter);
  expiredColumn->addWidget(generate, 0, Qt::AlignHCenter);
  column->addWidget(expired_);

  // A change on the server redraws with the last computed remainingSeconds_; appear(), newPin()
  // and the tick are what compute it anew.
  platform::watch(
      this, [this] { render(); }, hostServer_.activePairingPin(), hostServer_.activePairingURI(),
      hostServer_.pairingPinExpiresAt(), hostServer_.hostFingerprint(), hostServer_.isListening());
  render();
}

PairingQRCodeSheet::~PairingQRCodeSheet() { stopTicking(); }

// Link, PIN and time must all be there: a server that still holds its PIN at 0 seconds gets the
// expired view.
bool PairingQRCodeSheet::showsActiveWindow() const {
  return hostServer_.activePairingURI().get() && hostServer_.activePairingPin().get() && remainingSeconds_ > 0;
}

// Qt marks a show that comes from the window system, such as restoring a minimised window, as
// spontaneous. It is passed over, so it neither starts the server nor opens a pairing window.
void PairingQRCodeSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Before the first frame is drawn, so that a window that ran out while the
  // sheet was away is never shown as open.
  if (!event->spontaneous()) appear();
}

// Ticks stop when the application hides the sheet; a spontaneous hide, such as minimising, lets
// them run on.
void PairingQRCodeSheet::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) stopTicking();
}

// A PIN that is still valid is kept, so reopening the sheet does not replace a code already given
// out. The test of tick_ keeps a second chain from starting beside a running one, whose handle
// would then be overwritten.
void PairingQRCodeSheet::appear() {
  if (!hostServer_.isListening().get()) hostServer_.start();
  if (!hostServer_.activeValidPin()) hostServer_.startPairingWindow(windowSeconds);
  refreshCountdown();
  render();
  if (!tick_) scheduleTick();
}

void PairingQRCodeSheet::refreshCountdown() {
  const auto expiresAt = hostServer_.pairingPinExpiresAt().get();
  if (!expiresAt) {
    remainingSeconds_ = 0;
    return;
  }
  // Rounding up keeps the window open through its last fraction of a second: 0.2 seconds left
  // gives 1, and exactly 0 gives 0. Past times clamp to 0, and the upper cap keeps the value
  // within int.
  const auto left = std::chrono::ceil<std::chrono::seconds>(*expiresAt - environment_.wallClock()).count();
  remainingSeconds_ = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000'000));
}

// Each task books the next one, so tick_ holds the pending task for stopTicking(). The time left
// is read from the clock on every tick, so late ticks do not add up to a wrong countdown.
void PairingQRCodeSheet::scheduleTick() {
  tick_ = environment_.scheduler->after(std::chrono::seconds(1), [self = QPointer<PairingQRCodeSheet>(this)] {
    if (!self) return;
    self->refreshCountdown();
    self->render();
    self->scheduleTick();
  });
}

void PairingQRCodeSheet::stopTicking() {
  if (tick_) tick_->cancel();
  tick_.reset();
}

// Ticks call render() every second, so the picture is encoded again only when the link changes. A
// link that failed to encode is remembered too, and its null picture is returned without another
// try.
QPixmap PairingQRCodeSheet::qrPixmap(const std::string& link) {
  if (link == qrLink_) return qrPicture_;
  qrLink_ = link;
  qrPicture_ = QPixmap();
  if (std::optional<QImage> image = generateQRImage(link)) {
    // Hard module edges: no smoothing when fitting the code into its square.
    const double ratio = devicePixelRatioF();
    // The picture is made in physical pixels and then given the ratio, so it still covers qrSide
    // points: at ratio 2 it has twice as many pixels per side.
    const int side = static_cast<int>(qrSide * ratio);
    qrPicture_ = QPixmap::fromImage(
        image->scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_RGB32));
    qrPicture_.setDevicePixelRatio(ratio);
  }
  return qrPicture_;
}

void PairingQRCodeSheet::render() {
  const bool active = showsActiveWindow();
  active_->setVisible(active);
  expired_->setVisible(!active);
  if (active) {
    const QPixmap picture = qrPixmap(*hostServer_.activePairingURI().get());
    // Without a picture the frame is hidden, while the PIN and address stay visible for pairing by
    // hand.
    qrFrame_->setVisible(!picture.isNull());
    qrCode_->setPixmap(picture);
    pin_->setText(qtText(*hostServer_.activePairingPin().get()));

    // With no LAN address the line shows loopback, and a server that reports port 0 is shown with
    // the default control port.
    const std::vector<std::string> addresses = VarnoxUdpBroker::localLanIPv4Addresses(*environment_.interfaces);
    const std::uint16_t port = hostServer_.controlPort() != 0 ? hostServer_.controlPort() : defaultControlPort;
    addressLine_->setText(qtText(qrText::addressLine(addresses.empty() ? std::string("127.0.0.1") : addresses.front(),
                                                     port, hostServer_.hostFingerprint().get())));
    // At 31 seconds the line keeps its secondary colour; at 30 it turns orange.
    const bool warning = remainingSeconds_ <= warningSeconds;
    expiryLine_->setText(qtText(qrText::expiryLine(remainingSeconds_)));
    expiryLine_->setProperty("warning", warning);
    setTextColor(expiryLine_, warning ? theme::color::orange : theme::withOpacity(theme::color::secondaryText, 0.8));
    copyButton_->setCaption(qtText(copiedUri_ ? qrText::copiedUri : qrText::copyUri));
  }
  updateGeometry();
  if (isWindow()) adjustSize();
}

// The link is read from the server at the click; if there is none, the clipboard is left
// untouched.
void PairingQRCodeSheet::copyPairingUri() {
  const std::optional<std::string> link = hostServer_.activePairingURI().get();
  if (!link) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qtText(*link));
  copiedUri_ = true;
  render();
}

// Serves the button of the open view and that of the expired one. copiedUri_ is cleared first,
// because the copied link belongs to the window being replaced. Refreshing before render() brings
// the sheet back from the expired view, where remainingSeconds_ may still be 0.
void PairingQRCodeSheet::newPin() {
  copiedUri_ = false;
  hostServer_.startPairingWindow(windowSeconds);
  refreshCountdown();
  render();
}

}  // namespace varnox::ui
