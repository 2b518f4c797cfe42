#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/SysResult.hpp"
#include "platform/base/UniqueFd.hpp"

namespace varnox {

// The folder that downloads land in and verified packages stay in, held open
// so that every file is reached through it: a link put in its place, or in
// the place of a file in it, is never followed.
class UpdateFolder {
 public:
  // Creates the folder and any missing parents with mode 0700 and opens it.
  // It must be a real folder owned by this user that no one else may enter
  // (EPERM otherwise).
  static platform::SysResult<std::shared_ptr<const UpdateFolder>> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  UpdateFolder(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

 private:
  std::filesystem::path path_;
  platform::UniqueFd fd_;
};

// A download's file in the update folder: created exclusively under a fresh
// hidden name that no package name can take, and removed when this goes away
// unless it was placed under its final name first.
class DownloadFile {
 public:
  static platform::SysResult<DownloadFile> create(std::shared_ptr<const UpdateFolder> folder);

  DownloadFile(DownloadFile&& other) noexcept = default;
  DownloadFile& operator=(DownloadFile&& other) noexcept;
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile();

  // The descriptor the body is written to, from the start of the file.
  int writeFd() const { return writer_.get(); }
  const std::string& name() const { return name_; }
  const UpdateFolder& folder() const { return *folder_; }

  // A fresh descriptor for reading it, through the folder, never through a link.
  platform::SysResult<platform::UniqueFd> openForReading() const;
  // Renames it to `name` in the folder, replacing a file of that name (never
  // a folder); from then on it is no longer removed. Returns the new path.
  platform::SysResult<std::filesystem::path> placeAs(std::string_view name);

 private:
  DownloadFile(std::shared_ptr<const UpdateFolder> folder, std::string name, platform::UniqueFd writer)
      : folder_(std::move(folder)), name_(std::move(name)), writer_(std::move(writer)) {}
  void discard();

  std::shared_ptr<const UpdateFolder> folder_;
  std::string name_;
  platform::UniqueFd writer_;
};

}  // namespace varnox
