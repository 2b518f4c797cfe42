/*
 * Lays out one card that holds two alternative sets of widgets in a single column: icon, title,
 * message and buttons for a failure, spinner and progress text for everything else. The
 * constructor builds both sets once, and show switches between them by visibility and fills in the
 * texts. The card then shrinks or grows to what is visible. Button presses go straight to the
 * callbacks given at construction.
 */
#include "ui/session/ConnectionCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"
#include "ui/session/FloatingSurface.hpp"
#include "ui/session/PlainTextLabel.hpp"
#include "ui/session/SessionButtons.hpp"
#include "ui/session/SessionSymbols.hpp"
#include "ui/session/Spinner.hpp"

namespace varnox::ui::session {
namespace {

namespace says = ui::text::session;

// Wraps both the failure message and the progress text, so the two states keep a similar width.
constexpr int messageWidth = 340;
// The title holds the host's name, which may be of any length.
constexpr int titleWidth = 420;

}  // namespace

ConnectionCard::ConnectionCard(std::function<void()> onRetry, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent) {
  setObjectName("connectionOverlay");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(14);
  // Ties the card's size to the layout's size hint. Hidden widgets take no room in the layout, so
  // the card fits whichever set is showing.
  column->setSizeConstraint(QLayout::SetFixedSize);

  icon_ = new QLabel(this);
  icon_->setPixmap(
      sessionSymbolPixmap(SessionSymbol::wifiExclamationmark, 38, theme::color::orange, devicePixelRatioF()));
  column->addWidget(icon_, 0, Qt::AlignHCenter);

  title_ = new PlainTextLabel(this);
  title_->setObjectName("failureTitle");
  title_->setFont(theme::font(16, theme::Weight::semibold));
  title_->setHorizontalAlignment(Qt::AlignHCenter);
  title_->setMaximumLines(2);
  title_->setWrapWidth(titleWidth);
  column->addWidget(title_, 0, Qt::AlignHCenter);

  message_ = new PlainTextLabel(this);
  message_->setObjectName("failureMessage");
  message_->setFont(theme::font(12.5));
  message_->setColor(theme::withOpacity(Qt::white, 0.65));
  message_->setHorizontalAlignment(Qt::AlignHCenter);
  message_->setMaximumLines(8);
  message_->setWrapWidth(messageWidth);
  column->addWidget(message_, 0, Qt::AlignHCenter);

  buttons_ = new QWidget(this);
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  retry_ = prominentButton(qtText(says::retry), buttons_);
  retry_->setObjectName("retry");
  back_ = borderedButton(qtText(says::back), buttons_);
  back_->setObjectName("back");
  // Both callbacks must hold a callable: calling an empty std::function throws.
  connect(retry_, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] { onRetry(); });
  connect(back_, &QPushButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });
  row->addWidget(retry_, 0, Qt::AlignVCenter);
  row->addWidget(back_, 0, Qt::AlignVCenter);
  column->addWidget(buttons_, 0, Qt::AlignHCenter);

  spinner_ = new Spinner(28, this);
  column->addWidget(spinner_, 0, Qt::AlignHCenter);
  progressText_ = new PlainTextLabel(this);
  progressText_->setObjectName("phaseText");
  progressText_->setFont(theme::font(14, theme::Weight::medium));
  progressText_->setColor(theme::withOpacity(Qt::white, 0.85));
  progressText_->setHorizontalAlignment(Qt::AlignHCenter);
  progressText_->setMaximumLines(3);
  progressText_->setWrapWidth(messageWidth);
  column->addWidget(progressText_, 0, Qt::AlignHCenter);
}

// Hides QWidget::show() for callers that hold a ConnectionCard, and does not make the card itself
// visible; it only chooses the content.
void ConnectionCard::show(const ConnectionPhase& phase, const std::string& hostName) {
  bool failed = phase.kind() == ConnectionPhase::Case::failed;
  for (QWidget* item : std::initializer_list<QWidget*>{icon_, title_, message_, buttons_}) item->setVisible(failed);
  spinner_->setVisible(!failed);
  progressText_->setVisible(!failed);
  if (failed) {
    title_->setText(qtText(says::couldNotConnectTo(hostName)));
    message_->setText(qtText(phase.message()));
  } else {
    // Only these two phases show their own message here; any other phase that is not a failure
    // gets the fixed disconnected text.
    bool carriesMessage =
        phase.kind() == ConnectionPhase::Case::connecting || phase.kind() == ConnectionPhase::Case::reconnecting;
    progressText_->setText(carriesMessage ? qtText(phase.message()) : qtText(says::disconnected));
  }
  // Applies the new size at once instead of at the next layout pass, so code that positions the
  // card afterwards reads the right size.
  adjustSize();
}

// Asks isHidden rather than isVisible, because isVisible is also false while the card or a parent
// is off screen.
bool ConnectionCard::showsFailure() const { return !buttons_->isHidden(); }

void ConnectionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFloatingSurface(painter, QRectF(rect()), {20, 1, 0.8, 0.14, true});
}

}  // namespace varnox::ui::session
