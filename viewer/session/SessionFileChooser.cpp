#include "viewer/session/SessionFileChooser.hpp"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "viewer/session/SessionTexts.hpp"

namespace varnox {

std::vector<std::filesystem::path> QtFileChooser::chooseFiles() {
  // The toolkit's own dialog, in the program's dark look, rather than the
  // desktop's; it starts at home, not wherever the program was started.
  QFileDialog dialog(nullptr, QString(), QDir::homePath());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(session_texts::sendFilesPrompt));
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::filesystem::path> chosen;
  for (const QString& file : dialog.selectedFiles()) chosen.emplace_back(QFile::encodeName(file).toStdString());
  return chosen;
}

}  // namespace varnox
