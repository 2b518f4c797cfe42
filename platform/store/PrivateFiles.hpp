#pragma once

#include <filesystem>

#include "platform/base/Bytes.hpp"

namespace varnox::platform {

// The outcome of reading a whole file, telling a missing file from one that
// exists but cannot be read.
struct FileRead {
  enum class Outcome { found, notFound, failed };

  Outcome outcome = Outcome::notFound;
  Bytes content;
  // The errno of a failed read.
  int error = 0;

  static FileRead found(Bytes content) { return {Outcome::found, std::move(content), 0}; }
  static FileRead notFound() { return {}; }
  static FileRead failed(int error) { return {Outcome::failed, {}, error}; }
};

// Reads a regular file without following a symbolic link at its last
// component. A missing file or folder on the way is notFound; anything else
// that keeps the content from being read (permissions, I/O, a folder or a
// link in its place) is failed.
FileRead readPrivateFile(const std::filesystem::path& file);

// Replaces the file's content all at once: a new file with the given mode is
// written beside it, flushed to disk and renamed over it, and the folder is
// flushed. Readers and concurrent writers see the old or a new content,
// never a mix. Returns 0 or the errno of the step that failed, in which case
// the old content is untouched.
int replacePrivateFile(const std::filesystem::path& file, ByteView content, unsigned mode = 0600);

// Removes the file; a missing file is success. Returns 0 or the errno.
int removePrivateFile(const std::filesystem::path& file);

// Creates the folder and any missing parents with mode 0700 and gives the
// folder itself mode 0700 when it already exists. Returns 0 or the errno.
int makePrivateDirectory(const std::filesystem::path& folder);

}  // namespace varnox::platform
