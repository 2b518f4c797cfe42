/*
 * Frames a content widget in a top-level window with a black background and can add a line of text
 * at its foot.
 */
#include "app/MainWindow.hpp"

#include <QLabel>
#include <QStatusBar>

#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"

namespace varnox::app {
using ui::qtText;

MainWindow::MainWindow(QWidget* content) {
  setObjectName("main");
  // Closing frees the object, so it must be made with new, and a pointer kept elsewhere has to
  // notice the deletion.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qtText(ui::text::shell::mainWindowTitle));
  resize(defaultWidth, defaultHeight);

  setCentralWidget(content);

  QPalette background = this->palette();
  background.setColor(QPalette::Window, Qt::black);
  setPalette(background);
  setAutoFillBackground(true);
}

// QMainWindow creates its status bar on the first call here; each further call adds another label.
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
