/*
 * Drives the chooser's real Qt dialog without a user. chooseFiles() does not return while the
 * dialog is open, so each answer is armed on a timer beforehand and runs inside the dialog's own
 * event loop. It notes the dialog's settings there, and the test checks them once the call has
 * returned.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <fstream>

#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/viewer/session/GuiTestApplication.hpp"
#include "viewer/session/SessionFileChooser.hpp"

namespace varnox {
namespace {

// Answers the dialog as soon as it is up, as the user would.
void whenTheDialogShows(const std::function<void(QFileDialog&)>& answer) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      // Stopped before answering, so that events handled during the answer cannot run it twice;
      // deleteLater() because the timer is still in its own signal.
      poll->stop();
      poll->deleteLater();
      answer(*dialog);
    }
  });
  poll->start(5);
}

TEST(SessionFileChooserTest, TheDialogOffersExistingFilesSeveralAtOnceAndACancelChoosesNone) {
  test::guiTestApplication();
  test::TemporaryFolder folder;
  for (const char* name : {"one.txt", "two words.txt"}) std::ofstream(folder.path() / name) << name;
  QtFileChooser chooser;

  QString prompt;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  QString startedIn;
  bool ownDialog = false;
  whenTheDialogShows([&](QFileDialog& dialog) {
    prompt = dialog.labelText(QFileDialog::Accept);
    mode = dialog.fileMode();
    startedIn = dialog.directory().absolutePath();
    ownDialog = dialog.testOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(QString::fromStdString(folder.path().string()));
    // Quotes separate the names, one of which has a space.
    dialog.selectFile("\"one.txt\" \"two words.txt\"");
    // accept() is protected in QFileDialog but public in QDialog; the virtual call still runs the
    // file dialog's own.
    static_cast<QDialog&>(dialog).accept();
  });
  std::vector<std::filesystem::path> chosen = chooser.chooseFiles();
  EXPECT_EQ(prompt, "Send to Remote Computer");
  EXPECT_EQ(mode, QFileDialog::ExistingFiles);
  // In the program's own dark look, from the home folder.
  EXPECT_TRUE(ownDialog);
  EXPECT_EQ(startedIn, QDir::homePath());
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::filesystem::path>{folder.path() / "one.txt", folder.path() / "two words.txt"}));

  whenTheDialogShows([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_TRUE(chooser.chooseFiles().empty());
}

}  // namespace
}  // namespace varnox
