/*
 * Shows one line of text on a capsule that fades and slides between a place below the view and its
 * resting place. setMessage starts a run of animateTo, which moves progress_ between 0 and 1, and
 * applyProgress turns that value into a position while paintEvent turns it into opacity. The view
 * supplies the resting place and the widest width, and asks sizeHint for the size between the two.
 */
#include "ui/session/SessionToast.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/session/FloatingSurface.hpp"

namespace varnox::ui::session {
namespace {

constexpr double paddingX = 16;
constexpr double paddingY = 8;
// Where it rests above the bottom edge, and so how far it slides.
constexpr int bottomDistance = 22;

}  // namespace

SessionToast::SessionToast(QWidget* parent) : QWidget(parent) {
  setObjectName("toast");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setFont(theme::font(13, theme::Weight::semibold));
  // A child hidden explicitly stays hidden when its parent is shown, so the toast waits for its
  // first message.
  QWidget::hide();
}

void SessionToast::setMessage(const std::optional<std::string>& message) {
  if (message) {
    message_ = qtText(*message);
    shownText_ = *message_;
    for (QChar& c : shownText_) {
      if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
    }
    updateGeometry();
    QWidget::show();
    raise();
    animateTo(1);
  } else if (message_) {
    // shownText_ is kept, so the old text is still there to paint while the toast fades out. A
    // second empty message does nothing here, as message_ is already reset.
    message_.reset();
    animateTo(0);
  }
  update();
}

void SessionToast::setRestingPlace(const QRect& place) {
  restingPlace_ = place;
  applyProgress();
}

void SessionToast::setWidestWidth(int width) {
  widest_ = std::max(width, 40);
  updateGeometry();
}

QSize SessionToast::sizeHint() const {
  QFontMetricsF metrics(font());
  double text = std::min(metrics.horizontalAdvance(shownText_), widest_ - paddingX * 2);
  return {static_cast<int>(std::ceil(text + paddingX * 2)),
          static_cast<int>(std::ceil(metrics.height() + paddingY * 2))};
}

void SessionToast::animateTo(double end) {
  // Stopping a run before its end does not emit finished, so a fade-out overtaken by a new message
  // cannot hide the toast. The new run starts from the current progress_ and so does not jump.
  if (animation_) animation_->stop();
  auto* animation = new QVariantAnimation(this);
  animation->setStartValue(progress_);
  animation->setEndValue(end);
  animation->setDuration(200);
  animation->setEasingCurve(QEasingCurve::InOutCubic);
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    applyProgress();
  });
  connect(animation, &QVariantAnimation::finished, this, [this, end] {
    progress_ = end;
    applyProgress();
    if (end == 0) QWidget::hide();
  });
  animation_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SessionToast::applyProgress() {
  if (restingPlace_.isNull()) return;
  // At progress 0 a toast 32 high is moved down by 32 + 22 = 54, which puts its top exactly on the
  // view's bottom edge. This relies on the view resting it the same 22 above that edge.
  int slide = static_cast<int>(std::lround((1 - progress_) * (restingPlace_.height() + bottomDistance)));
  setGeometry(restingPlace_.translated(0, slide));
  update();
}

void SessionToast::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(progress_);
  paintFloatingSurface(painter, QRectF(rect()), {0, 1, 0.7, 0.16});
  painter.setFont(font());
  painter.setPen(Qt::white);
  QFontMetricsF metrics(font());
  QRectF area = QRectF(rect()).adjusted(paddingX, 0, -paddingX, 0);
  painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine,
                   metrics.elidedText(shownText_, Qt::ElideRight, area.width()));
}

}  // namespace varnox::ui::session
