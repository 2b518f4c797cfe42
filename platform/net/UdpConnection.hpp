#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "platform/base/Bytes.hpp"
#include "platform/base/SysResult.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox::platform {

// A UDP socket connected to one peer: the system takes datagrams from that
// peer only. Datagrams are read a bounded batch per system call (recvmmsg);
// after a full batch the executor runs its other work before the next one.
// An error a receive reports for one datagram (the ICMP answer of a closed
// port, an unreachable network) is passed over and reading goes on: only
// cancelling ends the loop. Every operation may be called from any thread;
// handlers run on the executor (a strand).
class UdpConnection {
 public:
  using Executor = boost::asio::any_io_executor;
  using DatagramHandler = std::function<void(ByteView datagram)>;
  using ReadyHandler = std::function<void()>;
  using PassHandler = std::function<void()>;
  using OpenCompletion = std::function<void(SysResult<std::shared_ptr<UdpConnection>>)>;

  // Datagrams read per system call, and the longest one kept (a longer one is dropped).
  static constexpr std::size_t batchSize = 32;
  static constexpr std::size_t maxDatagramBytes = 2048;
  // The receive buffer asked for: a key frame arrives in one burst.
  static constexpr int receiveBufferRequest = 4 * 1024 * 1024;

  // Resolves `host` (a name or a literal address) to its first IPv4 address
  // and connects a new socket to it and `port`. The completion runs once, on
  // `executor`. The connection reads nothing until started.
  static void open(Executor executor, std::string host, std::uint16_t port, OpenCompletion completion);

  ~UdpConnection();
  UdpConnection(const UdpConnection&) = delete;
  UdpConnection& operator=(const UdpConnection&) = delete;

  const Ipv4SocketAddress& peer() const { return peer_; }
  std::uint16_t localPort() const { return localPort_; }
  // The receive buffer as the system really set it (Linux caps the request).
  int receiveBufferBytes() const { return receiveBufferBytes_; }

  // Reports ready once, then hands every datagram to `onDatagram`, in arrival
  // order; `onPass`, when given, runs before the datagrams of each read pass
  // (at most batchSize), for work done once per batch. Once; nothing runs
  // after a cancel.
  void start(ReadyHandler onReady, DatagramHandler onDatagram, PassHandler onPass = {});
  // One datagram, without waiting: a full send buffer drops it.
  void send(ByteView datagram);
  // Connects again to the same peer, so that the system picks the source
  // address of the network path it has now.
  void reconnect();
  // Idempotent. Called on the executor, no handler runs afterwards; from
  // another thread, none starts once the cancel reached the executor.
  void cancel();

 private:
  struct State;
  UdpConnection(std::shared_ptr<State> state, Ipv4SocketAddress peer, std::uint16_t localPort, int receiveBuffer)
      : state_(std::move(state)), peer_(peer), localPort_(localPort), receiveBufferBytes_(receiveBuffer) {}

  std::shared_ptr<State> state_;
  Ipv4SocketAddress peer_;
  std::uint16_t localPort_;
  int receiveBufferBytes_;
};

}  // namespace varnox::platform
