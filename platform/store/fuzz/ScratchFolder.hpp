#pragma once

// A folder of the run's own for the harnesses that feed outside bytes to
// files on disk, and whole-file reads and writes inside it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace varnox::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// fuzz-<name>-<pid>, on a memory file system where there is one: every write
// of a store is flushed to disk. A harness passes the same name each time;
// the first call fixes the folder.
inline const std::filesystem::path& scratch(std::string_view name) {
  static const std::filesystem::path root =
      (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path()) /
      ("fuzz-" + std::string(name) + "-" + std::to_string(::getpid()));
  // Removed when the run ends; a crash leaves it to be looked at.
  static const bool removedAtExit = std::atexit([] { std::filesystem::remove_all(root); }) == 0;
  (void)removedAtExit;
  return root;
}

inline std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write(const std::filesystem::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace varnox::fuzz
