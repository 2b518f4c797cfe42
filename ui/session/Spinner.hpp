#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QWidget>

namespace varnox::ui::session {

// An indeterminate progress indicator: spokes around a centre, the bright
// one going round. It turns only while shown.
class Spinner : public QWidget {
 public:
  // A square of `side` points.
  explicit Spinner(int side, QWidget* parent = nullptr);
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  static constexpr int spokes = 12;
  QBasicTimer timer_;
  QColor color_{Qt::white};
  int step_ = 0;
};

}  // namespace varnox::ui::session
