#include "platform/store/PrivateFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace varnox::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, reporting the errno of a failed close (a late write error).
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int writeAll(int fd, ByteView content) {
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// A rename or unlink is durable only once its folder is flushed. The change
// itself has happened by then, so a failure here is not reported.
void syncDirectory(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

FileRead readPrivateFile(const std::filesystem::path& file) {
  if (!file.is_absolute()) return FileRead::failed(EINVAL);
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return errno == ENOENT ? FileRead::notFound() : FileRead::failed(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return FileRead::failed(errno);
  if (!S_ISREG(info.st_mode)) return FileRead::failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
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
    content.insert(content.end(), buffer, buffer + n);
  }
  return FileRead::found(std::move(content));
}

int replacePrivateFile(const std::filesystem::path& file, ByteView content, unsigned mode) {
  if (!file.is_absolute() || !file.has_filename()) return EINVAL;
  std::filesystem::path folder = file.parent_path();
  // A leading dot keeps the partial file apart from every item name.
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return errno;
  int error = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
  if (error == 0) error = writeAll(fd.get(), content);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  int closeError = fd.close();
  if (error == 0) error = closeError;
  if (error == 0 && ::rename(pattern.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(pattern.c_str());
    return error;
  }
  syncDirectory(folder);
  return 0;
}

int removePrivateFile(const std::filesystem::path& file) {
  if (!file.is_absolute()) return EINVAL;
  if (::unlink(file.c_str()) != 0) return errno == ENOENT ? 0 : errno;
  syncDirectory(file.parent_path());
  return 0;
}

int makePrivateDirectory(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return EINVAL;
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : folder.lexically_normal()) {
    if (part.empty()) continue;
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return errno;
  return 0;
}

}  // namespace varnox::platform
