#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QMenu;
class QToolButton;
class QVariantAnimation;

namespace varnox {
class SessionController;
}

namespace varnox::ui {

class SettingsPopoverWindow;
class StatusDot;

namespace session {

class PillIconButton;
class PillShadow;
class PillTextButton;
class PlainTextLabel;
class TierChip;

// What the pill needs of the session view it sits in.
struct PillActions {
  // The timed reveal of the expanded form.
  std::function<void(bool autoHide)> reveal;
  // The view's close action: the engine stopped, then the creator told.
  std::function<void()> close;
  // Full screen of the window the session is in, on and off.
  std::function<void()> toggleFullScreen;
};

// The small form: the connection's dot and the host's name; a click reveals
// the expanded form.
class CollapsedPill : public QWidget {
 public:
  // `onClick` gets where the pointer let go, globally.
  explicit CollapsedPill(std::function<void(QPointF released)> onClick, QWidget* parent = nullptr);
  void show(const QColor& status, const QString& label);
  const QString& label() const { return label_; }
  const QColor& statusColor() const { return status_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void(QPointF released)> onClick_;
  QColor status_;
  QString label_;
};

// The full form: the connection's state and figures, then the session's
// controls in a row.
class ExpandedPill : public QWidget {
 public:
  ExpandedPill(std::shared_ptr<SessionController> controller, const PillActions& actions, QWidget* parent);

  void refresh();
  QToolButton* monitorMenuButton() const { return monitor_; }
  PillIconButton* settingsButton() const { return settings_; }
  // The form has just come up in place of the collapsed one, with the
  // pointer at `pointer` (global): the control that appears under it takes
  // no click for a moment, so the click meant for the collapsed form only
  // reveals the controls. A press elsewhere, after the pointer moved, counts.
  void appearedUnderPointer(std::optional<QPointF> pointer);

  // A press at the pointer's place this soon after the form came up was
  // aimed at the collapsed form.
  static constexpr int clickGuardMilliseconds = 350;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fillMonitorMenu();

  std::shared_ptr<SessionController> controller_;
  StatusDot* dot_ = nullptr;
  PlainTextLabel* name_ = nullptr;
  TierChip* tier_ = nullptr;
  PlainTextLabel* roundTrip_ = nullptr;
  PlainTextLabel* streamSize_ = nullptr;
  PillTextButton* commandKeys_ = nullptr;
  PillIconButton* gaming_ = nullptr;
  PillIconButton* audio_ = nullptr;
  QToolButton* monitor_ = nullptr;
  QMenu* monitorMenu_ = nullptr;
  PillIconButton* sendFiles_ = nullptr;
  PillIconButton* paste_ = nullptr;
  PillIconButton* stats_ = nullptr;
  PillIconButton* fullScreen_ = nullptr;
  PillIconButton* settings_ = nullptr;
  PillTextButton* disconnect_ = nullptr;
  QElapsedTimer appeared_;
  std::optional<QPointF> appearedAt_;
};

}  // namespace session

// The control pill (`topPillBar`) with the space around it that reacts to
// the pointer: entering it keeps the pill expanded, leaving it starts the
// countdown to collapse. It shows the collapsed form only while the view's
// pillExpanded is off, the session is connected and the settings are closed,
// and it presents the stream settings exactly while the session's
// showSettingsPopover is on.
class TopPillBar : public QWidget {
 public:
  static constexpr int paddingTop = 10;
  static constexpr int paddingSides = 12;
  static constexpr int paddingBottom = 6;

  TopPillBar(std::shared_ptr<SessionController> controller, session::PillActions actions, QWidget* parent = nullptr);

  // The view's pillExpanded.
  void setPillExpanded(bool expanded);
  bool showsCollapsedForm() const { return collapsed_; }
  session::CollapsedPill& collapsedForm() const { return *collapsedForm_; }
  session::ExpandedPill& expandedForm() const { return *expandedForm_; }
  // The expanded form's shadow, a sibling under the pill; nothing without a parent.
  QWidget* shadow() const;
  // The settings popover while it is open.
  SettingsPopoverWindow* settingsPopover() const;

  QSize sizeHint() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void placeShadow();
  void sync();
  void syncPopover(bool open);
  void placeForms();
  void fadeIn(QWidget* form, int milliseconds, bool easeOut);

  std::shared_ptr<SessionController> controller_;
  session::PillActions actions_;
  session::CollapsedPill* collapsedForm_ = nullptr;
  session::ExpandedPill* expandedForm_ = nullptr;
  // A sibling under the pill: the shadow falls beyond the pill's own space.
  QPointer<session::PillShadow> shadow_;
  QPointer<SettingsPopoverWindow> popover_;
  QPointer<QVariantAnimation> fade_;
  bool pillExpanded_ = true;
  bool collapsed_ = false;
  // Where the pointer was last seen coming in or letting go, globally.
  std::optional<QPointF> pointer_;
};

}  // namespace varnox::ui
