#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace varnox::ui {

namespace session {
class PlainTextLabel;
class Spinner;
}  // namespace session

// The prompt for a host's access PIN, over the whole session: a dark
// backdrop that takes every click, and a card with the PIN field, the
// host's latest refusal and Cancel and Unlock. It knows nothing of the
// network: it hands the PIN as typed to `onUnlock` and a cancel to
// `onCancel`. Escape cancels only while the prompt has the keyboard focus.
class HostPinUnlockOverlay : public QWidget {
 public:
  static constexpr int cardWidth = 340;
  static constexpr std::size_t shortestPin = 4;

  // The PIN without the spaces (of every kind) and tabs at its ends, line
  // breaks kept; counted in characters as the user sees them.
  static std::size_t trimmedPinLength(const QString& pin);
  // Whether a PIN may be sent: at least four characters once trimmed, and
  // no check of an earlier one under way.
  static bool canSend(const QString& pin, bool isVerifying);

  HostPinUnlockOverlay(const std::string& hostName, std::optional<std::string> errorMessage, bool isVerifying,
                       std::function<void(const std::string&)> onUnlock, std::function<void()> onCancel,
                       QWidget* parent = nullptr);

  void setHostName(const std::string& hostName);
  // A new error, even an empty one, clears the field for the next try; an
  // error withdrawn leaves it alone.
  void setErrorMessage(const std::optional<std::string>& errorMessage);
  void setIsVerifying(bool isVerifying);

  QLineEdit& pinField() const { return *pin_; }
  QPushButton& unlockButton() const { return *unlock_; }
  QPushButton& cancelButton() const { return *cancel_; }
  // The error line as shown; none while hidden.
  std::optional<QString> shownError() const;
  bool showsSpinner() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void submit();
  void refresh();
  void placeCard();

  std::function<void(const std::string&)> onUnlock_;
  std::function<void()> onCancel_;
  std::optional<std::string> errorMessage_;
  bool isVerifying_ = false;

  QWidget* card_ = nullptr;
  session::PlainTextLabel* title_ = nullptr;
  QLineEdit* pin_ = nullptr;
  session::PlainTextLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* unlock_ = nullptr;
  session::Spinner* spinner_ = nullptr;
};

}  // namespace varnox::ui
