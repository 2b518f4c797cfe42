#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/SysResult.hpp"
#include "platform/base/UniqueFd.hpp"

namespace varnox::platform {

// One running program per user, and a way for a later start to reach it. The
// first to claim a folder holds a lock in it and listens there on a Unix
// socket; a later claim fails with EWOULDBLOCK, and that program hands its
// request to the first with send(). The folder must be private to the user
// (the caller makes it so), and only this user's processes are heard.
// A message is one line of at most maxMessageBytes.
class LocalInstanceChannel {
 public:
  static constexpr std::size_t maxMessageBytes = 4096;
  using Handler = std::function<void(const std::string& message)>;

  // Messages reach `handler` on the calling thread's Qt event loop.
  static SysResult<std::unique_ptr<LocalInstanceChannel>> claim(const std::filesystem::path& folder, Handler handler);
  // Hands `message` to the holder of `folder`, waiting up to `patience` for
  // it to listen (it may have only just taken the lock).
  static std::error_code send(const std::filesystem::path& folder, std::string_view message,
                              std::chrono::milliseconds patience);

  ~LocalInstanceChannel();
  LocalInstanceChannel(const LocalInstanceChannel&) = delete;
  LocalInstanceChannel& operator=(const LocalInstanceChannel&) = delete;

 private:
  class Sender;

  LocalInstanceChannel(std::filesystem::path socketPath, UniqueFd lock, UniqueFd listener, Handler handler);
  void acceptAll();

  std::filesystem::path socketPath_;
  UniqueFd lock_;
  UniqueFd listener_;
  Handler handler_;
  // Parent of the senders being read, which go with it.
  QObject senders_;
  std::unique_ptr<QSocketNotifier> accepting_;
};

}  // namespace varnox::platform
