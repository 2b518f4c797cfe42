#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/BlockingTask.hpp"

namespace varnox {

// Hands a verified package to the desktop, which shows it in its installer;
// nothing is ever installed without the user.
class UpdateOpener {
 public:
  virtual ~UpdateOpener() = default;
  // `done` runs once, on any thread, with whether the desktop took the file.
  virtual void open(const std::filesystem::path& file, std::function<void(bool opened)> done) = 0;
};

// Opens files with xdg-open, which picks the desktop's handler for the file
// type (its package installer for a .deb). Started without a shell, with the
// path as its one argument; it succeeded when it exits with status 0.
class XdgOpener final : public UpdateOpener {
 public:
  explicit XdgOpener(std::string program = "xdg-open");
  // Stops waiting for openers still running; they go on without us.
  ~XdgOpener() override;
  XdgOpener(const XdgOpener&) = delete;
  XdgOpener& operator=(const XdgOpener&) = delete;

  void open(const std::filesystem::path& file, std::function<void(bool opened)> done) override;

 private:
  struct Waiter {
    std::shared_ptr<std::atomic<bool>> finished;
    platform::BlockingTask task;
  };

  std::string program_;
  std::mutex mutex_;
  std::vector<Waiter> waiters_;
};

}  // namespace varnox
