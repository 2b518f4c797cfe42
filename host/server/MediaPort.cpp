/*
 * Adapts the UDP flows of a platform listener to the MediaFlow interface, so that callers see no
 * listener type. A new flow goes from the listener's callback through a ListenerFlow wrapper to
 * the handler given to open, and calls on the wrapper then pass straight to the flow inside.
 */
#include "host/server/MediaPort.hpp"

#include "platform/net/UdpFlowListener.hpp"

namespace varnox {
namespace {

class ListenerFlow final : public MediaFlow {
 public:
  explicit ListenerFlow(std::shared_ptr<platform::UdpFlowListener::Flow> flow) : flow_(std::move(flow)) {}

  void start(const platform::DispatchQueue& queue, std::function<void(ByteView)> onDatagram) override {
    flow_->start(queue.executor(), std::move(onDatagram));
  }
  void send(ByteView datagram) override { flow_->send(datagram); }
  void sendWaiting(ByteView datagram) override {
    flow_->send(datagram, platform::UdpFlowListener::Flow::Waiting::briefly);
  }
  void cancel() override { flow_->cancel(); }

 private:
  std::shared_ptr<platform::UdpFlowListener::Flow> flow_;
};

}  // namespace

platform::SysResult<std::unique_ptr<MediaPort>> MediaPort::open(const platform::DispatchQueue& queue,
                                                                std::uint16_t port, NewFlowHandler onNewFlow) {
  auto listener = platform::UdpFlowListener::open(
      queue.executor(), port,
      [onNewFlow = std::move(onNewFlow)](std::shared_ptr<platform::UdpFlowListener::Flow> flow) {
        // The flow is only wrapped here; whoever receives it has to start or cancel it.
        onNewFlow(std::make_shared<ListenerFlow>(std::move(flow)));
      });
  if (!listener) return listener.error();
  // The constructor is private, so make_unique could not reach it.
  return std::unique_ptr<MediaPort>(new MediaPort(std::move(listener.value())));
}

MediaPort::MediaPort(std::unique_ptr<platform::UdpFlowListener> listener) : listener_(std::move(listener)) {}

// Defined here because the header only forward-declares UdpFlowListener, and unique_ptr needs the
// complete type to delete it.
MediaPort::~MediaPort() = default;

std::uint16_t MediaPort::port() const { return listener_->port(); }

void MediaPort::cancel() { listener_->cancel(); }

}  // namespace varnox
