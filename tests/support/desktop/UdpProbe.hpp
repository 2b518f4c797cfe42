#pragma once

#include <arpa/inet.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/base/UniqueFd.hpp"
#include "platform/net/UdpSocket.hpp"
#include "tests/support/NetworkNamespace.hpp"

namespace varnox::test {

// A UDP socket for the desktop fixture's tests that sends and receives
// numbered datagrams. Made in a namespace, it stays on that network
// whichever thread uses it.
class UdpProbe {
 public:
  struct Datagram {
    std::uint32_t number = 0;
    platform::Ipv4SocketAddress from;
  };

  static UdpProbe openIn(const std::string& ns) {
    return runInNetworkNamespace(ns, [] {
      UdpProbe probe;
      auto fd = platform::udp::create();
      if (!fd) throw std::runtime_error("no UDP socket");
      probe.fd_ = std::move(fd.value());
      // Room for every datagram a test sends before it reads.
      platform::udp::setBufferSize(probe.fd_.get(), platform::udp::BufferKind::receive, {4 << 20});
      if (platform::udp::bindAny(probe.fd_.get()) || platform::udp::setNonBlocking(probe.fd_.get()))
        throw std::runtime_error("cannot bind the UDP probe");
      probe.port_ = platform::udp::localPort(probe.fd_.get()).value();
      return probe;
    });
  }

  static platform::Ipv4SocketAddress at(const std::string& address, std::uint16_t port) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) throw std::invalid_argument(address);
    return {ntohl(parsed.s_addr), port};
  }

  std::uint16_t port() const { return port_; }

  void send(std::uint32_t number, const platform::Ipv4SocketAddress& to) const {
    std::array<std::uint8_t, 4> data;
    std::memcpy(data.data(), &number, sizeof(number));
    platform::udp::sendTo(fd_.get(), data, to);
  }

  // The next datagram, waiting for it up to `wait`.
  std::optional<Datagram> receive(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const {
    pollfd readable{fd_.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    std::array<std::uint8_t, 64> buffer;
    auto got = platform::udp::receiveFrom(fd_.get(), buffer);
    if (!got || got->size != sizeof(std::uint32_t)) return std::nullopt;
    Datagram datagram;
    std::memcpy(&datagram.number, buffer.data(), sizeof(datagram.number));
    datagram.from = got->from;
    return datagram;
  }

 private:
  platform::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace varnox::test
