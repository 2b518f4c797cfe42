#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/base/Bytes.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/net/UdpSocket.hpp"

namespace varnox::test {

// A UDP forwarder on loopback between two ends, A and B, that drops and
// reorders datagrams by a seeded random sequence of its own per direction, so
// that a run sees the same decisions for the same traffic. A sends to
// portForA() and hears B from there; B likewise through portForB().
class LossyUdpForwarder {
 public:
  struct Impairment {
    double loss = 0;     // share of datagrams dropped
    double reorder = 0;  // share held back and sent after the next one
    std::uint32_t seed = 1;
  };

  LossyUdpForwarder(std::uint16_t portA, std::uint16_t portB, Impairment impairment)
      : facingA_(bind()),
        facingB_(bind()),
        towardsB_{facingA_.get(), platform::Ipv4SocketAddress::loopback(portB), impairment, impairment.seed},
        towardsA_{facingB_.get(), platform::Ipv4SocketAddress::loopback(portA), impairment, impairment.seed + 1} {
    // The socket facing A receives A's datagrams; the one facing B sends them on.
    towardsB_.out = facingB_.get();
    towardsA_.out = facingA_.get();
    thread_ = std::thread([this] { run(); });
  }

  ~LossyUdpForwarder() {
    stop_ = true;
    thread_.join();
  }

  LossyUdpForwarder(const LossyUdpForwarder&) = delete;
  LossyUdpForwarder& operator=(const LossyUdpForwarder&) = delete;

  std::uint16_t portForA() const { return platform::udp::localPort(facingA_.get()).value(); }
  std::uint16_t portForB() const { return platform::udp::localPort(facingB_.get()).value(); }

  std::uint64_t forwarded() const { return towardsA_.forwarded + towardsB_.forwarded; }
  std::uint64_t dropped() const { return towardsA_.dropped + towardsB_.dropped; }
  std::uint64_t reordered() const { return towardsA_.reordered + towardsB_.reordered; }

 private:
  struct Direction {
    Direction(int inFd, platform::Ipv4SocketAddress destination, Impairment impairment, std::uint32_t seed)
        : in(inFd), to(destination), settings(impairment), random(seed) {}

    void handle(ByteView datagram) {
      if (draw() < settings.loss) {
        ++dropped;
        return;
      }
      if (!held && draw() < settings.reorder) {
        held.emplace(datagram.begin(), datagram.end());
        ++reordered;
        return;
      }
      forward(datagram);
      flush();
    }

    void flush() {
      if (!held) return;
      forward(*held);
      held.reset();
    }

    void forward(ByteView datagram) {
      platform::udp::sendTo(out, datagram, to);
      ++forwarded;
    }

    double draw() { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }

    int in;
    int out = -1;
    platform::Ipv4SocketAddress to;
    Impairment settings;
    std::mt19937 random;
    std::optional<Bytes> held;
    std::atomic<std::uint64_t> forwarded{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> reordered{0};
  };

  static platform::UniqueFd bind() {
    platform::SysResult<platform::UniqueFd> fd = platform::udp::create();
    if (!fd || platform::udp::bindAny(fd->get()) || platform::udp::setNonBlocking(fd->get()))
      throw std::runtime_error("forwarder socket");
    platform::udp::setBufferSize(fd->get(), platform::udp::BufferKind::receive, {4 << 20});
    platform::udp::setBufferSize(fd->get(), platform::udp::BufferKind::send, {4 << 20});
    return std::move(fd).value();
  }

  void run() {
    std::array<std::uint8_t, 65536> buffer;
    while (!stop_) {
      pollfd fds[2] = {{towardsB_.in, POLLIN, 0}, {towardsA_.in, POLLIN, 0}};
      // A datagram held back goes out once its direction has been quiet for a moment.
      if (::poll(fds, 2, 1) == 0) {
        towardsB_.flush();
        towardsA_.flush();
        continue;
      }
      for (Direction* direction : {&towardsB_, &towardsA_}) {
        while (platform::SysResult<platform::udp::Received> got = platform::udp::receiveFrom(direction->in, buffer))
          direction->handle(ByteView(buffer).first(got->size));
      }
    }
  }

  platform::UniqueFd facingA_;
  platform::UniqueFd facingB_;
  Direction towardsB_;
  Direction towardsA_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace varnox::test
