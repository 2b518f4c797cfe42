#include "app/MainWindow.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QOpenGLWidget>
#include <QStatusBar>

#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"

namespace varnox::app {
using ui::qtText;

MainWindow::MainWindow(QWidget* content) {
  setObjectName("main");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qtText(ui::text::shell::mainWindowTitle));
  resize(defaultWidth, defaultHeight);

  setCentralWidget(content);
  // A session draws its picture with OpenGL. A window shown without an
  // OpenGL child is made anew when the first one joins it, and the new one
  // appears elsewhere, behind the other windows; with one from the start the
  // window stays the same for the whole run.
  // Only a desktop's X server has the OpenGL a session needs.
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
    auto* openGl = new QOpenGLWidget(this);
    openGl->setObjectName("openGlSurface");
    openGl->setFixedSize(1, 1);
    openGl->hide();
  }

  QPalette background = this->palette();
  background.setColor(QPalette::Window, Qt::black);
  setPalette(background);
  setAutoFillBackground(true);
}

void MainWindow::showNotice(std::string_view notice) {
  statusBar()->setSizeGripEnabled(false);
  auto* label = new QLabel(qtText(notice));
  label->setObjectName("notice");
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(ui::theme::font(ui::theme::size::callout));
  statusBar()->addWidget(label, 1);
}

}  // namespace varnox::app
