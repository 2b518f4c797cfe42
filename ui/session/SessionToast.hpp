#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class QVariantAnimation;

namespace varnox::ui::session {

// The session's one toast line: white text on a capsule at the foot of the
// session, which fades and slides in from the bottom edge and out again.
// Clicks pass through it. The engine decides what it says and for how long.
class SessionToast : public QWidget {
 public:
  explicit SessionToast(QWidget* parent = nullptr);

  // Mirrors the engine's toastMessage.
  void setMessage(const std::optional<std::string>& message);
  // The message shown, none while it is away or on its way out.
  const std::optional<QString>& message() const { return message_; }
  // Where it rests when fully shown; the view's layout sets it.
  void setRestingPlace(const QRect& place);
  // The widest it may be.
  void setWidestWidth(int width);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void animateTo(double end);
  void applyProgress();

  std::optional<QString> message_;
  QString shownText_;
  QRect restingPlace_;
  int widest_ = 600;
  // 0 away at the bottom edge, 1 in its place.
  double progress_ = 0;
  QPointer<QVariantAnimation> animation_;
};

}  // namespace varnox::ui::session
