/*
 * Runs a UDP relay on one socket, read by a watch on the relay's own dispatch queue. When the
 * socket is readable, drain empties it and passes the datagrams to handle, which expires old
 * sessions, parses, and then registers, refreshes or forwards by type. The mode and counters are
 * shared with callers of setMode and stats on other threads, so one mutex guards them together
 * with the session table.
 */
#include "tests/support/cloud/StandInRelay.hpp"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "platform/net/Ipv4Resolver.hpp"
#include "platform/net/SocketAddressConversion.hpp"
#include "platform/net/UdpSocket.hpp"
#include "tests/support/NetworkNamespace.hpp"
#include "transport/VarnoxRelayDatagram.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace varnox::testcloud {
namespace {

// Wall-clock seconds for checking tokens; session ages use the steady clock, so setting the system
// time does not age them.
std::uint64_t unixNow() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

platform::UniqueFd bindRelaySocket(const std::string& ip, std::uint16_t port) {
  platform::SysResult<platform::UniqueFd> fd = platform::udp::create();
  platform::SysResult<platform::Ipv4SocketAddress> address = platform::resolveIPv4(ip, port);
  if (!fd || !address) throw std::runtime_error("relay socket");
  sockaddr_in bound = platform::toSockaddr(*address);
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0 ||
      platform::udp::setNonBlocking(fd->get()))
    throw std::runtime_error("relay bind on " + ip);
  return std::move(fd).value();
}

}  // namespace

StandInRelay::StandInRelay(RelayTokenSigner signer) : StandInRelay(std::move(signer), Options{}) {}

StandInRelay::StandInRelay(RelayTokenSigner signer, Options options)
    : signer_(std::move(signer)), options_(std::move(options)), queue_("testcloud.relay") {
  // A socket stays in the network namespace it was created in, so just creating and binding have
  // to run inside it; later reads and sends work from the queue's thread.
  platform::UniqueFd socket =
      test::runInNetworkNamespace(options_.netns, [this] { return bindRelaySocket(options_.listenIp, options_.port); });
  fd_ = socket.get();
  platform::SysResult<std::uint16_t> port = platform::udp::localPort(fd_);
  port_ = port ? *port : 0;
  watch_ = std::make_unique<platform::SocketReadWatch>(queue_, std::move(socket), [this] { drain(); });
}

StandInRelay::~StandInRelay() {
  watch_->cancel();
  // The cancel runs on the queue; wait for it so no handler outlives this object.
  queue_.sync([] {});
}

void StandInRelay::setMode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

StandInRelay::Stats StandInRelay::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void StandInRelay::drain() {
  // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
  std::array<std::uint8_t, 65536> buffer;
  while (true) {
    platform::SysResult<platform::udp::Received> received = platform::udp::receiveFrom(fd_, buffer);
    if (!received) {
      if (platform::udp::wouldBlock(received.error())) return;
      continue;
    }
    handle(ByteView(buffer.data(), received->size), received->from);
  }
}

void StandInRelay::handle(ByteView datagram, const platform::Ipv4SocketAddress& from) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  // Expiry runs before any lookup, so a datagram that comes too late cannot revive its session;
  // the peers have to register again. No timer does this: old sessions stay in the map until the
  // next datagram.
  expireIdle(now);
  std::optional<VarnoxRelayDatagram::Parsed> parsed = VarnoxRelayDatagram::parse(datagram);
  if (mode_ == Mode::dropAll || !parsed) {
    ++stats_.dropped;
    return;
  }
  switch (parsed->type) {
    case VarnoxRelayDatagram::Type::registerPeer: {
      if (mode_ == Mode::ignoreRegister) {
        ++stats_.dropped;
        return;
      }
      nlohmann::json token = nlohmann::json::parse(parsed->body.begin(), parsed->body.end(), nullptr, false);
      std::optional<RelayTokenSigner::Verified> verified = signer_.verify(token, unixNow());
      if (!verified || (verified->peerRole != "host" && verified->peerRole != "viewer")) {
        ++stats_.rejectedRegistrations;
        return;
      }
      RelaySessionHash hash = VarnoxUdpBroker::relaySessionHash(verified->sessionId);
      // The first registration creates the session, and a repeated one for the same role replaces
      // that peer's address. The first peer to come is told 0 and the second 1; the first gets no
      // notice when the second arrives.
      Session& session = sessions_[hash];
      (verified->peerRole == "host" ? session.host : session.viewer) = from;
      session.lastActive = now;
      ++stats_.registrations;
      std::uint8_t bothThere = session.host && session.viewer ? 1 : 0;
      platform::udp::sendTo(fd_, VarnoxRelayDatagram::registeredDatagram(hash, bothThere), from);
      return;
    }
    case VarnoxRelayDatagram::Type::keepalive: {
      auto session = sessions_.find(*parsed->hash);
      if (session == sessions_.end()) return;
      // A keepalive counts only from the address registered for the role it names; others are
      // ignored without being counted as dropped.
      const auto& self = *parsed->isHost ? session->second.host : session->second.viewer;
      if (self == from) {
        session->second.lastActive = now;
        ++stats_.keepalives;
      }
      return;
    }
    case VarnoxRelayDatagram::Type::data: {
      auto session = sessions_.find(*parsed->hash);
      if (session == sessions_.end()) {
        ++stats_.dropped;
        return;
      }
      Session& s = session->second;
      // The sender is known by its address. The target stays empty when the sender is not
      // registered or its partner has not come yet, and such datagrams do not refresh the session.
      std::optional<platform::Ipv4SocketAddress> to;
      if (s.host == from) to = s.viewer;
      if (s.viewer == from) to = s.host;
      if (!to) {
        ++stats_.dropped;
        return;
      }
      s.lastActive = now;
      ++stats_.forwarded;
      platform::udp::sendTo(fd_, datagram, *to);
      return;
    }
    case VarnoxRelayDatagram::Type::registered:
      ++stats_.dropped;
      return;
  }
}

void StandInRelay::expireIdle(std::chrono::steady_clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // The limit itself is still allowed: with 120 seconds, a session idle for exactly 120 stays.
    if (now - it->second.lastActive > options_.idleLimit) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace varnox::testcloud
