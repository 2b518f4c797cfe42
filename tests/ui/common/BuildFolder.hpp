#pragma once

#include <filesystem>
#include <stdexcept>

namespace varnox::test {

// The build folder the running test program belongs to: the nearest folder
// above it that holds CMakeCache.txt.
inline std::filesystem::path buildFolder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  if (error) throw std::runtime_error("cannot find the test program: " + error.message());
  while (!std::filesystem::exists(folder / "CMakeCache.txt")) {
    if (folder == folder.root_path()) throw std::runtime_error("the test program is not in a build folder");
    folder = folder.parent_path();
  }
  return folder;
}

}  // namespace varnox::test
