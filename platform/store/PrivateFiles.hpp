#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/Bytes.hpp"
#include "platform/base/SysResult.hpp"
#include "platform/base/UniqueFd.hpp"

namespace varnox::platform {

// The outcome of reading a whole file, telling a missing file from one that
// exists but cannot be read.
struct FileRead {
  enum class Outcome { found, notFound, failed };

  // The error of a file refused because it is not private to this user:
  // another user owns it, its group or others may use it, or it has another
  // name (a hard link) that may lie anywhere.
  static constexpr int notPrivate = EPERM;
  // The error of a file that holds more than the reader allows.
  static constexpr int tooLarge = EFBIG;

  Outcome outcome = Outcome::notFound;
  Bytes content;
  // The errno of a failed read.
  int error = 0;

  static FileRead found(Bytes content) { return {Outcome::found, std::move(content), 0}; }
  static FileRead notFound() { return {}; }
  static FileRead failed(int error) { return {Outcome::failed, {}, error}; }
};

// What a read asks of a file beyond being a regular file.
enum class FileAccess { anyMode, ownerOnly };

// A folder held open, so that its files are reached through the folder
// itself: a link put in the place of the folder, or of a file in it, is never
// followed. Writers in one folder, in this process and others, take turns,
// so that each can remove what a writer killed in the middle left behind.
// Names are single path components; anything else is EINVAL.
class PrivateFolder {
 public:
  // Opens an existing folder. Its parents are resolved as usual; the folder
  // itself must not be a link (ELOOP or ENOTDIR).
  static SysResult<PrivateFolder> open(const std::filesystem::path& folder);
  // The same, creating the folder and any missing parents with mode 0700,
  // and giving the folder itself mode 0700 when it exists already.
  static SysResult<PrivateFolder> make(const std::filesystem::path& folder);

  SysResult<PrivateFolder> openFolder(std::string_view name) const;
  SysResult<PrivateFolder> makeFolder(std::string_view name) const;

  // A missing file is notFound; anything else that keeps its content from
  // being read (permissions, I/O, a folder or a link in its place, a file
  // that holds more than `maxBytes` (EFBIG), and with ownerOnly a file that
  // is not private) is failed.
  FileRead read(std::string_view name, FileAccess access = FileAccess::anyMode,
                std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) const;
  // The entry's own status: a link is not followed.
  SysResult<struct stat> status(std::string_view name) const;

  // Replaces the file's content all at once: a new file with the given mode
  // is written beside it, flushed to disk and renamed over it, and the folder
  // is flushed. Readers and concurrent writers see the old or a new content,
  // never a mix. On failure the old content is untouched.
  std::error_code replace(std::string_view name, ByteView content, unsigned mode = 0600) const;
  // Stores the content as a new file under the first free name of `name`,
  // `name.2`, `name.3`, ..., never replacing a file; returns the name used.
  SysResult<std::string> addNumbered(std::string_view name, ByteView content, unsigned mode = 0600) const;
  // Gives the file `existing` a second name, the first free one of the same
  // series, without copying it: once `existing` is replaced, the old file
  // lives on under that name. Returns the name used.
  SysResult<std::string> keepNumbered(std::string_view existing, std::string_view name) const;
  // Removes the file; a missing file is success. Like every write, it also
  // removes the partial files, copies of what was being written, that
  // writers killed in the middle left in the folder.
  std::error_code remove(std::string_view name) const;

  // Opens the file, creating it with mode 0600, and waits for an exclusive
  // lock on it, held until the descriptor is closed.
  SysResult<UniqueFd> lock(std::string_view name) const;

 private:
  explicit PrivateFolder(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace varnox::platform
