#pragma once

#include <QWidget>
#include <functional>

class QLineEdit;
class QPushButton;
class QScrollArea;

namespace varnox::ui {
class DashboardState;
}

namespace varnox::ui::dashboard {

// A sheet over the whole window: the window dims behind it and its content
// stands centred near the top, scrolling where the window is shorter than
// it. Its first text field has the keyboard as it opens. Escape is the
// user's dismissal unless the sheet has a way out of its own; it works over
// the dashboard and over a session alike.
class SheetOverlay final : public QWidget {
 public:
  enum class Escape { dismisses, ignored };

  // Takes the content; `dismissed` runs when the user dismisses the sheet.
  SheetOverlay(QWidget* content, std::function<void()> dismissed, QWidget* parent, Escape escape = Escape::dismisses);
  QWidget* content() const { return content_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void placeContent();
  void focusFirstField();

  QWidget* content_;
  std::function<void()> dismissed_;
  Escape escape_;
  QScrollArea* scroll_;
};

// The rename sheet for the device in `renamingDevice`, 340 points wide.
class RenameSheet final : public QWidget {
 public:
  static constexpr int width = 340;
  RenameSheet(DashboardState& state, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DashboardState& state_;
  QLineEdit* field_;
  QPushButton* save_;
};

// The question before a cloud device leaves the account.
class RemoveDeviceDialog final : public QWidget {
 public:
  RemoveDeviceDialog(DashboardState& state, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace varnox::ui::dashboard
