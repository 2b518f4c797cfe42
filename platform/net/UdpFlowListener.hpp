#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "platform/base/Bytes.hpp"
#include "platform/base/SysResult.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox::platform {

// One UDP port on every IPv4 address of the machine, whose datagrams are
// sorted into flows by their remote address and port, as a server with one
// connection per client sees them. Each flow answers from the local address
// its remote side last sent to, so a viewer with a connected socket on a
// machine of several addresses hears back from the address it talks to.
// Datagrams are read a bounded batch at a time; between batches the
// listener's executor runs its other work.
class UdpFlowListener {
 public:
  using Executor = boost::asio::any_io_executor;
  class Flow;
  using NewFlowHandler = std::function<void(std::shared_ptr<Flow>)>;

  // Datagrams read per pass before the executor's other work gets its turn.
  static constexpr std::size_t batchSize = 32;
  // Datagrams a flow keeps until it is started; later ones are dropped.
  static constexpr std::size_t unstartedBacklog = 64;
  // Longer datagrams are dropped.
  static constexpr std::size_t maxDatagramBytes = 2048;

  // Binds `port` (0: a free one the system picks) with send and receive
  // buffers of up to 4 MiB. The first datagram of each new remote address
  // makes a flow, handed to `onNewFlow` on `executor` before any of its
  // datagrams can be delivered.
  static SysResult<std::unique_ptr<UdpFlowListener>> open(Executor executor, std::uint16_t port,
                                                          NewFlowHandler onNewFlow);
  ~UdpFlowListener();
  UdpFlowListener(const UdpFlowListener&) = delete;
  UdpFlowListener& operator=(const UdpFlowListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The socket's buffer sizes as the system set them.
  int sendBufferBytes() const;
  int receiveBufferBytes() const;

  // Stops reading, cancels every flow and closes the socket. Any thread,
  // idempotent; the destructor cancels. Called on the executor, no handler
  // runs afterwards.
  void cancel();

 private:
  struct Shared;
  UdpFlowListener(std::shared_ptr<Shared> shared, std::uint16_t port) : shared_(std::move(shared)), port_(port) {}
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_;
};

// The datagrams of one remote address. Any thread may use a flow.
class UdpFlowListener::Flow {
 public:
  using DatagramHandler = std::function<void(ByteView datagram)>;
  enum class Waiting { never, briefly };

  ~Flow();
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  const Ipv4SocketAddress& remote() const { return remote_; }

  // Delivers the datagrams kept so far, then each new one, in arrival
  // order, to `onDatagram` on `executor`. Once; a cancelled flow delivers none.
  void start(Executor executor, DatagramHandler onDatagram);
  // One datagram to the remote address. A full send buffer drops it, or,
  // with Waiting::briefly (for a thread that may block), waits a few
  // milliseconds for room once. Nothing is sent after a cancel.
  void send(ByteView datagram, Waiting waiting = Waiting::never);
  // No datagram is delivered or sent afterwards; the next datagram from the
  // remote address makes a new flow. Idempotent.
  void cancel();
  bool cancelled() const;

 private:
  friend class UdpFlowListener;
  struct State;
  Flow(std::shared_ptr<Shared> shared, Ipv4SocketAddress remote);
  static void push(const std::shared_ptr<State>& state, ByteView datagram);
  static void post(const std::shared_ptr<State>& state, Bytes datagram);

  std::shared_ptr<Shared> shared_;
  Ipv4SocketAddress remote_;
  std::shared_ptr<State> state_;
};

}  // namespace varnox::platform
