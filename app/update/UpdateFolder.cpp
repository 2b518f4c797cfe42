/*
 * Keeps downloads as temporary files inside one private folder. The folder is checked when it is
 * opened, and later create, read, rename and delete calls go through its descriptor instead of the
 * path. A download starts under a random name and ends either renamed by placeAs or unlinked by
 * discard.
 */
#include "app/update/UpdateFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/Hex.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/store/PrivateFiles.hpp"

namespace varnox {
namespace {

using platform::sysError;
using platform::SysResult;
using platform::UniqueFd;

// Package names end in the package suffix, so this prefix and a random tail
// keep downloads apart from them and from each other.
constexpr std::string_view downloadPrefix = ".download-";

}  // namespace

SysResult<std::shared_ptr<const UpdateFolder>> UpdateFolder::open(const std::filesystem::path& path) {
  SysResult<platform::PrivateFolder> made = platform::PrivateFolder::make(path);
  if (!made) return made.error();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return sysError(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return sysError(errno);
  // Owner and mode come from the open descriptor, so they describe the very folder that later
  // calls use. Any group or other bit fails: 0750 & 077 is 050, which is refused.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return sysError(EPERM);
  return std::make_shared<const UpdateFolder>(path, std::move(fd));
}

SysResult<DownloadFile> DownloadFile::create(std::shared_ptr<const UpdateFolder> folder) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = std::string(downloadPrefix) + toHex(platform::secureRandomBytes(8));
    UniqueFd fd(::openat(folder->fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return DownloadFile(std::move(folder), std::move(name), std::move(fd));
    // Only a name clash is worth another random name; other errors end the attempt at once.
    if (errno != EEXIST) return sysError(errno);
  }
  return sysError(EEXIST);
}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
  if (this != &other) {
    // Without this the file held so far would stay on disk once its name is overwritten.
    discard();
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    writer_ = std::move(other.writer_);
  }
  return *this;
}

DownloadFile::~DownloadFile() { discard(); }

void DownloadFile::discard() {
  writer_.reset();
  // A moved-from object has a null folder_, so it unlinks nothing and the new owner keeps the
  // file.
  if (folder_ && !name_.empty()) ::unlinkat(folder_->fd(), name_.c_str(), 0);
  folder_.reset();
  name_.clear();
}

SysResult<UniqueFd> DownloadFile::openForReading() const {
  UniqueFd fd(::openat(folder_->fd(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return sysError(errno);
  return fd;
}

SysResult<std::filesystem::path> DownloadFile::placeAs(std::string_view name) {
  std::string target(name);
  if (target.empty() || target == "." || target == ".." || target.find('/') != std::string::npos)
    return sysError(EINVAL);
  // A folder in the way is refused by the rename itself (EISDIR); a file or
  // a link there is replaced, never followed.
  if (::renameat(folder_->fd(), name_.c_str(), folder_->fd(), target.c_str()) != 0) return sysError(errno);
  std::filesystem::path placed = folder_->path() / target;
  // With folder_ and name_ cleared, the destructor's discard has nothing to unlink. The path above
  // is built first because it needs folder_.
  writer_.reset();
  folder_.reset();
  name_.clear();
  return placed;
}

}  // namespace varnox
