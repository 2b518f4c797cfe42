/*
 * Holds a content widget in a fixed square window that, on each show event, runs a callback and
 * then centres itself on its screen.
 */
#include "app/SettingsWindow.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"

namespace varnox::app {
using ui::qtText;

SettingsWindow::SettingsWindow(std::function<void()> onShow, QWidget* content) : onShow_(std::move(onShow)) {
  setObjectName("settings");
  setWindowTitle(qtText(ui::text::shell::settingsWindowTitle));
  setFixedSize(side, side);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
}

void SettingsWindow::showEvent(QShowEvent* event) {
  if (onShow_) onShow_();
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    // The available area leaves out desktop panels. For one of 1920 by 1040 at (0, 40) the centre
    // is (959, 559), so the window moves to (719, 319).
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  QWidget::showEvent(event);
}

}  // namespace varnox::app
