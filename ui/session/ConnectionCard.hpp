#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "core/model/ConnectionPhase.hpp"

class QLabel;
class QPushButton;

namespace varnox::ui::session {

class PlainTextLabel;
class Spinner;

// The card shown while the session is not connected (`connectionOverlay`):
// after a failure the reason with Retry and Back, else a spinner and the
// phase's own text. It has no backdrop: the desktop and the pill stay usable
// around it.
class ConnectionCard : public QWidget {
 public:
  ConnectionCard(std::function<void()> onRetry, std::function<void()> onBack, QWidget* parent = nullptr);

  void show(const ConnectionPhase& phase, const std::string& hostName);

  bool showsFailure() const;
  const PlainTextLabel& title() const { return *title_; }
  const PlainTextLabel& message() const { return *message_; }
  const PlainTextLabel& progressText() const { return *progressText_; }
  QPushButton& retryButton() const { return *retry_; }
  QPushButton& backButton() const { return *back_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* icon_ = nullptr;
  PlainTextLabel* title_ = nullptr;
  PlainTextLabel* message_ = nullptr;
  QWidget* buttons_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* back_ = nullptr;
  Spinner* spinner_ = nullptr;
  PlainTextLabel* progressText_ = nullptr;
};

}  // namespace varnox::ui::session
