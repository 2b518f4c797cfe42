#include "platform/store/PrivateFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/Hex.hpp"
#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {
namespace {

// New content is written to a file of this name first. Its length is fixed,
// so that any name the folder can hold can be replaced, and the leading dot
// keeps it apart from every item name.
constexpr std::string_view partialPrefix = ".partial-";
constexpr std::size_t partialRandomBytes = 8;
constexpr std::size_t partialNameLength = partialPrefix.size() + 2 * partialRandomBytes;

// How many set-aside copies of one name a folder may hold.
constexpr unsigned maxNumbered = 1000;

std::error_code lastError() { return sysError(errno); }

bool isPartialName(std::string_view name) {
  return name.size() == partialNameLength && name.starts_with(partialPrefix);
}

bool isSingleComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::error_code writeAll(int fd, ByteView content) {
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// A rename or unlink is durable only once its folder is flushed. The change
// itself has happened by then, so a failure here is not reported.
void syncFolder(int folder) { ::fsync(folder); }

// The writers' lock of a folder, held while this lives. A writer holds it
// from creating its partial file to renaming it, so a partial file found
// under the lock belongs to a writer that died. The lock sits on a
// descriptor of its own, so two writers in one process exclude each other
// too. Where the file system has no locks, writers still work but leave
// partial files alone.
class WriterLock {
 public:
  explicit WriterLock(int folder) : folder_(folder) {
    UniqueFd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own) return;
    int result;
    do {
      result = ::flock(own.get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return;
    listing_.reset(::fdopendir(own.get()));
    if (listing_) (void)own.release();
  }

  // Removes the partial files that writers killed in the middle left.
  void removeLeftovers() {
    if (!listing_) return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing_.get()))
      if (isPartialName(entry->d_name)) leftovers.emplace_back(entry->d_name);
    for (const std::string& name : leftovers) ::unlinkat(folder_, name.c_str(), 0);
  }

 private:
  int folder_;
  UniqueHandle<DIR, ::closedir> listing_;
};

// Writes the content to a new partial file, flushed to disk and closed, and
// returns its name; on failure nothing is left.
SysResult<std::string> writePartial(int folder, ByteView content, unsigned mode) {
  std::string name;
  UniqueFd file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    std::uint8_t random[partialRandomBytes];
    ssize_t n;
    do {
      n = ::getrandom(random, sizeof random, 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof random)) return n < 0 ? lastError() : sysError(EIO);
    name = std::string(partialPrefix) + toHex(ByteView(random, sizeof random));
    file.reset(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno != EEXIST) return lastError();
  }
  if (!file) return sysError(EEXIST);
  std::error_code error = ::fchmod(file.get(), static_cast<mode_t>(mode)) == 0 ? std::error_code() : lastError();
  if (!error) error = writeAll(file.get(), content);
  if (!error && ::fsync(file.get()) != 0) error = lastError();
  // A late write error shows only when the file is closed.
  if (::close(file.release()) != 0 && !error) error = lastError();
  if (error) {
    ::unlinkat(folder, name.c_str(), 0);
    return error;
  }
  return name;
}

// Links the file `from` under the first free name of `name`, `name.2`,
// `name.3`, ...: a link fails on a taken name where a rename would replace
// its file. Returns the name used.
SysResult<std::string> linkNumbered(int folder, const std::string& from, std::string_view name) {
  std::error_code error = sysError(EEXIST);
  std::string added;
  for (unsigned number = 1; number <= maxNumbered && error.value() == EEXIST; ++number) {
    added = std::string(name);
    if (number > 1) added += "." + std::to_string(number);
    error = ::linkat(folder, from.c_str(), folder, added.c_str(), 0) == 0 ? std::error_code() : lastError();
  }
  if (error) return error;
  return added;
}

// The folder named by an absolute path, split into its parent and its own
// name; nothing when the path names no folder of its own ("/", relative).
struct FolderPath {
  std::filesystem::path parent;
  std::string name;
};

std::optional<FolderPath> splitFolderPath(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return std::nullopt;
  std::filesystem::path normal = folder.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  if (!normal.has_filename()) return std::nullopt;
  return FolderPath{normal.parent_path(), normal.filename().string()};
}

SysResult<UniqueFd> openParent(const std::filesystem::path& parent) {
  UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return lastError();
  return fd;
}

}  // namespace

SysResult<PrivateFolder> PrivateFolder::open(const std::filesystem::path& folder) {
  std::optional<FolderPath> path = splitFolderPath(folder);
  if (!path) return sysError(EINVAL);
  SysResult<UniqueFd> parent = openParent(path->parent);
  if (!parent) return parent.error();
  return PrivateFolder(std::move(*parent)).openFolder(path->name);
}

SysResult<PrivateFolder> PrivateFolder::make(const std::filesystem::path& folder) {
  std::optional<FolderPath> path = splitFolderPath(folder);
  if (!path) return sysError(EINVAL);
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : path->parent) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
  }
  SysResult<UniqueFd> parent = openParent(path->parent);
  if (!parent) return parent.error();
  return PrivateFolder(std::move(*parent)).makeFolder(path->name);
}

SysResult<PrivateFolder> PrivateFolder::openFolder(std::string_view name) const {
  if (!isSingleComponent(name)) return sysError(EINVAL);
  std::string own(name);
  UniqueFd fd(::openat(fd_.get(), own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return lastError();
  return PrivateFolder(std::move(fd));
}

SysResult<PrivateFolder> PrivateFolder::makeFolder(std::string_view name) const {
  if (!isSingleComponent(name)) return sysError(EINVAL);
  std::string own(name);
  if (::mkdirat(fd_.get(), own.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
  SysResult<PrivateFolder> folder = openFolder(name);
  if (!folder) return folder;
  struct stat info {};
  int fd = folder->fd_.get();
  if (::fstat(fd, &info) != 0) return lastError();
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return lastError();
  return folder;
}

FileRead PrivateFolder::read(std::string_view name, FileAccess access, std::size_t maxBytes) const {
  if (!isSingleComponent(name)) return FileRead::failed(EINVAL);
  std::string own(name);
  UniqueFd fd(::openat(fd_.get(), own.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return errno == ENOENT ? FileRead::notFound() : FileRead::failed(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return FileRead::failed(errno);
  if (!S_ISREG(info.st_mode)) return FileRead::failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // As ssh does for keys: a secret that others could have read or planted is
  // not used. A second name for the file is someone else's way to it too: a
  // hard link placed here reads another private file of the user's.
  if (access == FileAccess::ownerOnly && (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 || info.st_nlink > 1))
    return FileRead::failed(FileRead::notPrivate);
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return FileRead::failed(FileRead::tooLarge);
  Bytes content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileRead::failed(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > maxBytes - content.size()) return FileRead::failed(FileRead::tooLarge);
    content.insert(content.end(), buffer, buffer + n);
  }
  return FileRead::found(std::move(content));
}

SysResult<struct stat> PrivateFolder::status(std::string_view name) const {
  if (!isSingleComponent(name)) return sysError(EINVAL);
  std::string own(name);
  struct stat info {};
  if (::fstatat(fd_.get(), own.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
  return info;
}

std::error_code PrivateFolder::replace(std::string_view name, ByteView content, unsigned mode) const {
  if (!isSingleComponent(name)) return sysError(EINVAL);
  std::string target(name);
  WriterLock lock(fd_.get());
  lock.removeLeftovers();
  SysResult<std::string> partial = writePartial(fd_.get(), content, mode);
  if (!partial) return partial.error();
  if (::renameat(fd_.get(), partial->c_str(), fd_.get(), target.c_str()) != 0) {
    std::error_code error = lastError();
    ::unlinkat(fd_.get(), partial->c_str(), 0);
    return error;
  }
  syncFolder(fd_.get());
  return {};
}

SysResult<std::string> PrivateFolder::addNumbered(std::string_view name, ByteView content, unsigned mode) const {
  if (!isSingleComponent(name)) return sysError(EINVAL);
  WriterLock lock(fd_.get());
  lock.removeLeftovers();
  SysResult<std::string> partial = writePartial(fd_.get(), content, mode);
  if (!partial) return partial.error();
  SysResult<std::string> added = linkNumbered(fd_.get(), *partial, name);
  ::unlinkat(fd_.get(), partial->c_str(), 0);
  if (added) syncFolder(fd_.get());
  return added;
}

SysResult<std::string> PrivateFolder::keepNumbered(std::string_view existing, std::string_view name) const {
  if (!isSingleComponent(existing) || !isSingleComponent(name)) return sysError(EINVAL);
  WriterLock lock(fd_.get());
  SysResult<std::string> added = linkNumbered(fd_.get(), std::string(existing), name);
  if (added) syncFolder(fd_.get());
  return added;
}

std::error_code PrivateFolder::remove(std::string_view name) const {
  if (!isSingleComponent(name)) return sysError(EINVAL);
  std::string target(name);
  WriterLock lock(fd_.get());
  std::error_code error =
      ::unlinkat(fd_.get(), target.c_str(), 0) == 0 || errno == ENOENT ? std::error_code() : lastError();
  // Partial files hold copies of what was written: a removed item leaves none behind.
  lock.removeLeftovers();
  syncFolder(fd_.get());
  return error;
}

SysResult<UniqueFd> PrivateFolder::lock(std::string_view name) const {
  if (!isSingleComponent(name)) return sysError(EINVAL);
  std::string own(name);
  UniqueFd file(::openat(fd_.get(), own.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return lastError();
  while (::flock(file.get(), LOCK_EX) != 0)
    if (errno != EINTR) return lastError();
  return file;
}

}  // namespace varnox::platform
