#pragma once

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/base/ByteOrder.hpp"
#include "platform/base/Bytes.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"
#include "transport/rudp/VarnoxRudpError.hpp"

// Pieces shared by the tests that run real channels over real sockets.
namespace varnox::test {

inline VarnoxPosixUdp::BoundSocket boundSocket() { return VarnoxPosixUdp::bindEphemeral(); }

inline VarnoxEstablishedUdpLink loopbackLink(int fd, std::uint16_t remotePort, bool isHost) {
  platform::Ipv4SocketAddress peer = platform::Ipv4SocketAddress::loopback(remotePort);
  return {fd, "LAN", peer, std::nullopt, isHost, std::nullopt, std::chrono::steady_clock::now()};
}

inline bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Waits for something that another thread makes true, without a fixed pause.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A channel over `socket`, which it takes over, to a peer on loopback.
inline std::shared_ptr<VarnoxRudpChannel> loopbackChannel(
    VarnoxPosixUdp::BoundSocket& socket, std::uint16_t remotePort, bool isHost,
    VarnoxRudpChannel::MediaHandler onMediaPacket = {}, VarnoxRudpChannel::ClosedHandler onClosed = {},
    platform::MonotonicClock& clock = platform::MonotonicClock::system()) {
  VarnoxEstablishedUdpLink link = loopbackLink(socket.fd.get(), remotePort, isHost);
  return VarnoxRudpChannel::create(link, std::move(socket.fd), std::move(onMediaPacket), std::move(onClosed), clock);
}

// Frames (or media datagrams) arriving on a channel's queue, read by the test.
class Inbox {
 public:
  void add(ByteView bytes) {
    std::lock_guard lock(mutex_);
    items_.emplace_back(bytes.begin(), bytes.end());
    changed_.notify_all();
  }
  bool waitForCount(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return items_.size() >= count; });
  }
  std::vector<Bytes> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> items_;
};

// The outcome of one readNextFrame call: the frame, or the error code.
struct ReadOutcome {
  std::optional<Bytes> frame;
  int code = 0;
};

inline std::future<ReadOutcome> readFrame(VarnoxRudpChannel& channel, double timeoutSeconds) {
  auto promise = std::make_shared<std::promise<ReadOutcome>>();
  std::future<ReadOutcome> result = promise->get_future();
  channel.readNextFrame(timeoutSeconds, [promise](platform::Outcome<Bytes> outcome) {
    ReadOutcome out;
    try {
      out.frame = outcome.get();
    } catch (const VarnoxRudpError& error) {
      out.code = error.code();
    }
    promise->set_value(std::move(out));
  });
  return result;
}

// Messages of varied sizes whose bytes tell their place in the sequence.
inline std::vector<Bytes> numberedMessages(std::size_t count, std::size_t maxSize, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> size(8, maxSize);
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes message;
    appendBigEndian(message, static_cast<std::uint32_t>(i));
    message.resize(size(random));
    for (std::size_t b = 4; b < message.size(); ++b) message[b] = static_cast<std::uint8_t>(i * 31 + b);
    out.push_back(std::move(message));
  }
  return out;
}

}  // namespace varnox::test
