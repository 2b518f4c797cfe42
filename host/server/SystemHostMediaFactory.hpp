#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/media/HostClipboard.hpp"
#include "host/server/HostMedia.hpp"
#include "platform/base/MonotonicClock.hpp"
#include "platform/dispatch/MainExecutor.hpp"

namespace varnox {

// The media objects of this machine, made for each session when it becomes
// the active one: the screen capturer with its cursor sampler, the video
// and Opus encoders it feeds, the virtual displays and the input injector,
// on the desktop's X display and sound server. An object that cannot be
// made (no X display, no XTEST) is left out with one line on standard
// error; the session goes on without it and a capture start says why.
class SystemHostMediaFactory final : public HostMediaFactory {
 public:
  struct Options {
    std::string xDisplay;     // empty: $DISPLAY
    std::string audioServer;  // empty: the user's sound server
    platform::MonotonicClock* clock = &platform::MonotonicClock::system();
  };

  // The main executor outlives the factory and the objects it makes. Makes
  // the process map its large blocks (platform::mapLargeBlocks), so that a
  // session's buffers leave with it.
  explicit SystemHostMediaFactory(platform::MainExecutor& main);
  SystemHostMediaFactory(platform::MainExecutor& main, Options options);

  HostMediaSet make(std::weak_ptr<HostMediaEvents> events) override;

 private:
  std::shared_ptr<HostClipboard> pasteboard();

  platform::MainExecutor& main_;
  const Options options_;
  std::mutex mutex_;
  // One for the process: on X11 copied text lives only as long as the
  // client that owns it, so text the viewer copied stays pasteable after
  // its session ends.
  std::shared_ptr<HostClipboard> pasteboard_;
};

}  // namespace varnox
