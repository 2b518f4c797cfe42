#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

namespace varnox {
class SessionController;
}

namespace varnox::ui {

class StreamSettingsPopover;

// The window the stream settings open in: it hangs under the pill's
// settings button with its arrow pointing at it, and closes on a click
// anywhere else, which turns the session's showSettingsPopover off. A click
// on the button itself only closes it, so that the button does not open it
// again at once.
class SettingsPopoverWindow : public QWidget {
 public:
  static constexpr int arrowHeight = 8;

  SettingsPopoverWindow(std::shared_ptr<SessionController> controller, QWidget* anchor);

  StreamSettingsPopover& content() { return *content_; }
  // Places it under the anchor, inside the anchor's screen.
  void place();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::shared_ptr<SessionController> controller_;
  QPointer<QWidget> anchor_;
  StreamSettingsPopover* content_ = nullptr;
  // Where the arrow's tip is, along the top edge.
  int arrowX_ = 0;
};

}  // namespace varnox::ui
