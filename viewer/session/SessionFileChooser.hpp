#pragma once

#include <filesystem>
#include <vector>

namespace varnox {

// Asks the user which local files to send to the remote computer.
class SessionFileChooser {
 public:
  virtual ~SessionFileChooser() = default;
  // Modal. The chosen files in the order the chooser gives them; none when
  // the user cancels.
  virtual std::vector<std::filesystem::path> chooseFiles() = 0;
};

// The desktop's own file dialog: existing files only, several at once.
class QtFileChooser final : public SessionFileChooser {
 public:
  std::vector<std::filesystem::path> chooseFiles() override;
};

}  // namespace varnox
