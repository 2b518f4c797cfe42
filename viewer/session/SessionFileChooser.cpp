#include "viewer/session/SessionFileChooser.hpp"

#include <QFile>
#include <QFileDialog>

namespace varnox {

std::vector<std::filesystem::path> QtFileChooser::chooseFiles() {
  QFileDialog dialog;
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(prompt));
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::filesystem::path> chosen;
  for (const QString& file : dialog.selectedFiles()) chosen.emplace_back(QFile::encodeName(file).toStdString());
  return chosen;
}

}  // namespace varnox
