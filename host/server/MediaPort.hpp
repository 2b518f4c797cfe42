#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "host/server/MediaFlow.hpp"
#include "platform/base/SysResult.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace varnox {

namespace platform {
class UdpFlowListener;
}

// The host's UDP media port: one flow per remote address.
class MediaPort {
 public:
  using NewFlowHandler = std::function<void(std::shared_ptr<MediaFlow>)>;

  // Listens on `port` (0: a free one); each new remote address is handed to
  // `onNewFlow` on the queue as a flow that is not started.
  static platform::SysResult<std::unique_ptr<MediaPort>> open(const platform::DispatchQueue& queue, std::uint16_t port,
                                                              NewFlowHandler onNewFlow);
  ~MediaPort();
  MediaPort(const MediaPort&) = delete;
  MediaPort& operator=(const MediaPort&) = delete;

  std::uint16_t port() const;
  void cancel();

 private:
  explicit MediaPort(std::unique_ptr<platform::UdpFlowListener> listener);
  std::unique_ptr<platform::UdpFlowListener> listener_;
};

}  // namespace varnox
