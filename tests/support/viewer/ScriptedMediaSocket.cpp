/*
 * Plays the viewer's end of the media connection over UDP. The constructor connects the socket and
 * sets up the session's crypto; outgoing packets are sealed and sent, and receive polls until a
 * datagram opens or the time is up.
 */
#include "tests/support/viewer/ScriptedMediaSocket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

namespace varnox::test {

ScriptedMediaSocket::ScriptedMediaSocket(std::uint16_t hostPort, std::uint64_t sessionId, const SessionKeys& keys,
                                         std::uint32_t hostAddress)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), crypto_(sessionId, keys.c2sUdp, keys.s2cUdp) {
  if (!fd_) throw std::runtime_error("no socket");
  // 4 MiB. The forced option may exceed the system's limit but needs a privilege; without it the
  // call fails and the default size stays.
  int size = 4 << 20;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(hostPort);
  host.sin_addr.s_addr = htonl(hostAddress);
  if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&host), sizeof host) != 0)
    throw std::runtime_error("cannot connect the media socket");
}

void ScriptedMediaSocket::sendSealed(UdpKind kind, ByteView plaintext) { sendRaw(crypto_.seal(kind, 0, plaintext)); }

// A datagram that cannot be sent is dropped silently, like one lost on the way.
void ScriptedMediaSocket::sendRaw(ByteView datagram) {
  (void)::send(fd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
}

std::optional<UdpCrypto::Opened> ScriptedMediaSocket::receive(std::chrono::milliseconds timeout) {
  // One deadline for the whole loop, so that skipped datagrams do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Bytes buffer(4096);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    // On a connected UDP socket an earlier send to a closed port can surface here as an error; the
    // wait goes on.
    if (n < 0) continue;
    try {
      return crypto_.open(ByteView(buffer.data(), static_cast<std::size_t>(n)));
    } catch (const std::exception&) {
      // A datagram that does not open under the session's keys is passed over.
      continue;
    }
  }
}

bool ScriptedMediaSocket::receivesAnything(std::chrono::milliseconds timeout) {
  // Polls without reading, so a waiting datagram is still there for receive.
  pollfd readable{fd_.get(), POLLIN, 0};
  return ::poll(&readable, 1, static_cast<int>(timeout.count())) == 1;
}

std::uint16_t ScriptedMediaSocket::localPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

}  // namespace varnox::test
