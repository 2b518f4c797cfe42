/*
 * Covers the session with a dimmed layer and a centred card that asks for the host's PIN. The
 * owner drives it through the setters for host name, error and verifying state, and hears back
 * through the unlock and cancel callbacks. Typing and changes of error or verifying state meet in
 * refresh, which derives the enabled states, spinner, error line, keyboard focus and card position
 * from the current fields. The overlay also swallows mouse input, so nothing beneath it reacts
 * while it is up.
 */
#include "ui/session/HostPinUnlockOverlay.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "platform/text/UnicodeText.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"
#include "ui/session/FloatingSurface.hpp"
#include "ui/session/PlainTextLabel.hpp"
#include "ui/session/SessionButtons.hpp"
#include "ui/session/SessionSymbols.hpp"
#include "ui/session/Spinner.hpp"

namespace varnox::ui {
namespace {

namespace says = ui::text::session;

// Covers the tab and Unicode space separators, including the no-break space, but not line breaks.
bool isTrimmed(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// The card: the material in a rounded rectangle with a faint inner line.
class PinCard : public QWidget {
 public:
  // Without this attribute the corners outside the rounded shape could be filled with a
  // background.
  explicit PinCard(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    session::paintFloatingSurface(painter, QRectF(rect()), {20, 1, 0.8, 0.15, true});
  }
};

}  // namespace

// Counts user-visible characters of the trimmed text rather than QChar units, which would count a
// character outside the basic plane twice. Text made only of spaces gives an empty range and so no
// length.
std::size_t HostPinUnlockOverlay::trimmedPinLength(const QString& pin) {
  qsizetype begin = 0;
  qsizetype end = pin.size();
  while (begin < end && isTrimmed(pin[begin])) ++begin;
  while (end > begin && isTrimmed(pin[end - 1])) --end;
  return platform::graphemeCount(pin.mid(begin, end - begin).toStdString());
}

bool HostPinUnlockOverlay::canSend(const QString& pin, bool isVerifying) {
  return !isVerifying && trimmedPinLength(pin) >= shortestPin;
}

HostPinUnlockOverlay::HostPinUnlockOverlay(const std::string& hostName, std::optional<std::string> errorMessage,
                                           bool isVerifying, std::function<void(const std::string&)> onUnlock,
                                           std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent),
      onUnlock_(std::move(onUnlock)),
      onCancel_(std::move(onCancel)),
      errorMessage_(std::move(errorMessage)),
      isVerifying_(isVerifying) {
  setObjectName("hostPinUnlockOverlay");
  // The overlay itself must be able to take focus, because refresh parks it here while the PIN
  // field is disabled.
  setFocusPolicy(Qt::StrongFocus);

  card_ = new PinCard(this);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(26, 26, 26, 26);
  column->setSpacing(14);
  column->setSizeConstraint(QLayout::SetFixedSize);

  auto* icon = new QLabel(card_);
  icon->setPixmap(session::sessionSymbolPixmap(session::SessionSymbol::lockShieldFill, 40, theme::color::blue,
                                               devicePixelRatioF()));
  column->addWidget(icon, 0, Qt::AlignHCenter);

  // 26 is the column's left and right margin set above; the two must change together. Title and
  // error get this as a fixed width, so the card does not change width with their text.
  const int inner = cardWidth - 26 * 2;
  title_ = new session::PlainTextLabel(card_);
  title_->setObjectName("pinTitle");
  title_->setFont(theme::font(16, theme::Weight::semibold));
  title_->setHorizontalAlignment(Qt::AlignHCenter);
  title_->setMaximumLines(2);
  title_->setWrapWidth(inner);
  title_->setFixedWidth(inner);
  column->addWidget(title_, 0, Qt::AlignHCenter);

  auto* explanation = new QLabel(qtText(says::pinExplanation), card_);
  explanation->setTextFormat(Qt::PlainText);
  explanation->setWordWrap(true);
  explanation->setAlignment(Qt::AlignHCenter);
  explanation->setFont(theme::font(12));
  explanation->setFixedWidth(inner);
  QPalette secondary = explanation->palette();
  secondary.setColor(QPalette::WindowText, theme::color::secondaryText);
  explanation->setPalette(secondary);
  column->addWidget(explanation, 0, Qt::AlignHCenter);

  pin_ = new QLineEdit(card_);
  pin_->setObjectName("pinField");
  pin_->setEchoMode(QLineEdit::Password);
  pin_->setPlaceholderText(qtText(says::pinPlaceholder));
  pin_->setFixedWidth(240);
  pin_->setStyleSheet("QLineEdit { border-radius: 5px; padding: 3px 6px; border: 1px solid rgba(255,255,255,60); }");
  connect(pin_, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(pin_, &QLineEdit::returnPressed, this, [this] { submit(); });
  column->addWidget(pin_, 0, Qt::AlignHCenter);

  error_ = new session::PlainTextLabel(card_);
  error_->setObjectName("pinError");
  error_->setFont(theme::font(12, theme::Weight::medium));
  error_->setColor(theme::color::red);
  error_->setHorizontalAlignment(Qt::AlignHCenter);
  error_->setMaximumLines(4);
  error_->setWrapWidth(inner);
  error_->setFixedWidth(inner);
  column->addWidget(error_, 0, Qt::AlignHCenter);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  cancel_ = session::borderedButton(qtText(says::cancel), card_);
  cancel_->setObjectName("pinCancel");
  // Cancelling goes straight to the callback and is not blocked while a PIN is being verified.
  connect(cancel_, &QPushButton::clicked, this, [this] { onCancel_(); });
  unlock_ = session::prominentButton(qtText(says::unlock), card_);
  unlock_->setObjectName("pinUnlock");
  unlock_->setMinimumWidth(56 + 24);
  connect(unlock_, &QPushButton::clicked, this, [this] { submit(); });
  // The spinner is a child of the button but in no layout, so refresh centres it by hand.
  spinner_ = new session::Spinner(16, unlock_);
  spinner_->hide();
  buttons->addWidget(cancel_);
  buttons->addWidget(unlock_);
  column->addLayout(buttons);
  column->setAlignment(buttons, Qt::AlignHCenter);

  // The cancelling button answers Escape, but only from inside the prompt.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] { onCancel_(); });

  setHostName(hostName);
  refresh();
}

void HostPinUnlockOverlay::setHostName(const std::string& hostName) {
  title_->setText(qtText(says::pinLocked(hostName)));
}

// The new message is assigned before the field is cleared, because clear can emit textChanged and
// run refresh at once. The explicit refresh is still needed: clearing an already empty field emits
// nothing.
void HostPinUnlockOverlay::setErrorMessage(const std::optional<std::string>& errorMessage) {
  if (errorMessage == errorMessage_) return;
  errorMessage_ = errorMessage;
  if (errorMessage_) pin_->clear();
  refresh();
}

void HostPinUnlockOverlay::setIsVerifying(bool isVerifying) {
  if (isVerifying == isVerifying_) return;
  isVerifying_ = isVerifying;
  refresh();
}

// Uses isHidden, so the answer holds even before the overlay is on screen.
std::optional<QString> HostPinUnlockOverlay::shownError() const {
  if (error_->isHidden()) return std::nullopt;
  return error_->text();
}

bool HostPinUnlockOverlay::showsSpinner() const { return !spinner_->isHidden(); }

// Return in the field arrives here without passing through the button, so the condition is checked
// again. The text is sent as typed; trimming only affects the length test.
void HostPinUnlockOverlay::submit() {
  if (!canSend(pin_->text(), isVerifying_)) return;
  onUnlock_(pin_->text().toStdString());
}

void HostPinUnlockOverlay::refresh() {
  // Read before the field is disabled, since disabling a focused widget takes its focus away.
  bool hadFocus = pin_->hasFocus();
  pin_->setEnabled(!isVerifying_);
  unlock_->setEnabled(canSend(pin_->text(), isVerifying_));
  // The label makes way for the spinner drawn in the same place.
  unlock_->setText(isVerifying_ ? QString() : qtText(says::unlock));
  spinner_->setVisible(isVerifying_);
  spinner_->move((unlock_->width() - spinner_->width()) / 2, (unlock_->height() - spinner_->height()) / 2);
  // An empty message counts as no error, so the line takes no space in the card.
  bool showError = errorMessage_ && !errorMessage_->empty();
  error_->setText(qtText(errorMessage_.value_or("")));
  error_->setVisible(showError);
  // The keys stay with the prompt, never with the desktop under it.
  if (isVerifying_ && (hadFocus || hasFocus())) {
    setFocus();
  } else if (!isVerifying_ && isVisible() && (hasFocus() || focusWidget() == nullptr)) {
    pin_->setFocus();
  }
  placeCard();
}

// The size has to be settled first, because centring uses it. A card larger than the overlay gets
// a negative offset and overhangs equally on both sides.
void HostPinUnlockOverlay::placeCard() {
  card_->adjustSize();
  card_->move((width() - card_->width()) / 2, (height() - card_->height()) / 2);
}

void HostPinUnlockOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Alpha 191 of 255 darkens the picture to about a quarter of its brightness.
  painter.fillRect(rect(), QColor(0, 0, 0, 191));
}

void HostPinUnlockOverlay::resizeEvent(QResizeEvent* event) {
  placeCard();
  QWidget::resizeEvent(event);
}

// refresh moves focus to the field only when the overlay is visible, so the first focus is given
// here.
void HostPinUnlockOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (isVerifying_) {
    setFocus();
  } else {
    pin_->setFocus();
  }
}

// QWidget ignores mouse events by default, which passes them to the parent. Accepting them ends
// them here, so clicks beside the card do not reach the desktop.
void HostPinUnlockOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void HostPinUnlockOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void HostPinUnlockOverlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void HostPinUnlockOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }

bool HostPinUnlockOverlay::event(QEvent* event) {
  // The overlay has no layout of its own, so a change in the card's size hint arrives as this
  // event and the card must be centred again.
  if (event->type() == QEvent::LayoutRequest) placeCard();
  return QWidget::event(event);
}

}  // namespace varnox::ui
