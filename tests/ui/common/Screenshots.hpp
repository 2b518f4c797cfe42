#pragma once

#include <unistd.h>

#include <QPixmap>
#include <QWidget>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/ui/common/BuildFolder.hpp"

namespace varnox::test {

// Where a test program keeps what it made for people to look at:
// <build folder>/test-artifacts/<program>/.
inline std::filesystem::path testArtifactFolder() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find the test program: " + error.message());
  std::filesystem::path folder = buildFolder() / "test-artifacts" / program.filename();
  std::filesystem::create_directories(folder);
  return folder;
}

// Saves the picture as <name>.png in the artefact folder (characters other
// than letters, digits, "-", "_" and "." become "_") and returns its path.
inline std::filesystem::path saveScreenshot(const QPixmap& picture, std::string_view name) {
  std::string file;
  for (char c : name) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    file += plain ? c : '_';
  }
  // Tests run in parallel processes: write beside the file, then rename over it.
  std::filesystem::path path = testArtifactFolder() / (file + ".png");
  std::filesystem::path partial = path;
  partial += "." + std::to_string(::getpid()) + ".partial";
  if (picture.isNull() || !picture.save(QString::fromStdString(partial.string()), "PNG")) {
    throw std::runtime_error("cannot save the screenshot " + path.string());
  }
  std::filesystem::rename(partial, path);
  return path;
}

// The widget as it is drawn now, children included.
inline std::filesystem::path saveScreenshot(QWidget& widget, std::string_view name) {
  widget.ensurePolished();
  return saveScreenshot(widget.grab(), name);
}

}  // namespace varnox::test
