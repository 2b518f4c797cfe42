/*
 * Takes a cloud-path session's UDP socket from creation to an established link. The usual order is
 * to bind it, gather the candidates the peer should try, then establish the link with the peer's
 * own candidates, all on the same descriptor, since the gathered addresses are valid only for its
 * port. Both waiting loops poll the non-blocking socket, sleep briefly when it is empty, and check
 * the deadline and the stop token on every pass. The decisions about probes and acks lie in
 * VarnoxLinkEstablishment; the loop here supplies it with time, datagrams and a way to send.
 */
#include "transport/VarnoxPosixUdp.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "core/cloud/HostAndPort.hpp"
#include "core/cloud/VarnoxCloudConfig.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/net/Ipv4Resolver.hpp"
#include "platform/net/UdpSocket.hpp"
#include "transport/VarnoxLinkEstablishment.hpp"
#include "transport/VarnoxRelayDatagram.hpp"
#include "transport/VarnoxUdpBroker.hpp"
#include "transport/VarnoxUdpError.hpp"

namespace varnox::VarnoxPosixUdp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Clock::duration stunServerBudget = 900ms;
// On an empty socket with exact 12 ms sleeps, requests go out at 0, 228, 456 and 684 ms; the next
// would fall at 912 ms, past the 900 ms budget.
constexpr Clock::duration stunResendInterval = 220ms;
constexpr Clock::duration stunEmptySleep = 12ms;
constexpr std::size_t stunReceiveBuffer = 512;
// Carried in the candidate, but targetsFrom sorts only LAN candidates by priority.
constexpr std::int64_t serverReflexivePriority = 500;

// A tenth of the 60 ms round interval, so sleeping on an empty socket delays a round only
// slightly.
constexpr Clock::duration linkEmptySleep = 6ms;
constexpr std::size_t linkReceiveBuffer = 2048;
// Far beyond any caller's wish, and short of where the clock's arithmetic overflows.
constexpr double longestLinkTimeoutSeconds = 86400.0;

std::optional<std::pair<std::string, std::uint16_t>> askStunServer(int fd, const platform::Ipv4SocketAddress& server,
                                                                   platform::MonotonicClock& clock,
                                                                   const std::stop_token& stop) {
  // One id serves all resends to this server, so a late answer to an earlier request still
  // matches. Answers left over from a previously asked server carry another id.
  Bytes transactionId = VarnoxCrypto::randomBytes(VarnoxUdpBroker::stunTransactionIdLen);
  auto request = VarnoxUdpBroker::buildStunBindingRequest(transactionId);
  auto deadline = clock.now() + stunServerBudget;
  // Empty at first, so the first pass sends without waiting.
  std::optional<Clock::time_point> nextSend;
  std::array<std::uint8_t, stunReceiveBuffer> buffer;
  while (clock.now() < deadline && !stop.stop_requested()) {
    auto now = clock.now();
    if (!nextSend || now >= *nextSend) {
      send(fd, request, server);
      nextSend = now + stunResendInterval;
    }
    // A failed receive counts as an empty socket.
    platform::SysResult<platform::udp::Received> received = platform::udp::receiveFrom(fd, buffer);
    if (!received) {
      clock.sleepFor(stunEmptySleep);
      continue;
    }
    // Whatever its source: a server behind a load balancer may answer from another address.
    if (auto address =
            VarnoxUdpBroker::parseStunBindingResponse(ByteView(buffer.data(), received->size), transactionId))
      return address;
  }
  return std::nullopt;
}

}  // namespace

BoundSocket bindEphemeral() {
  platform::SysResult<platform::UniqueFd> created = platform::udp::create();
  if (!created) throw VarnoxUdpError::socketCreation(created.error().value());
  BoundSocket out;
  // The descriptor gets its owner before the bind below can throw.
  out.fd = std::move(created).value();
  int fd = out.fd.get();
  // A buffer size the system refuses is accepted silently; what it gave is read back.
  auto bufferOf = [fd](platform::udp::BufferKind kind) {
    platform::SysResult<int> size = platform::udp::setBufferSize(
        fd, kind, {requestedBufferBytes[0], requestedBufferBytes[1], requestedBufferBytes[2]});
    return size ? *size : 0;
  };
  out.sendBufferBytes = bufferOf(platform::udp::BufferKind::send);
  out.receiveBufferBytes = bufferOf(platform::udp::BufferKind::receive);
  // Linux has no SO_NOSIGPIPE; UDP raises no SIGPIPE and every send passes MSG_NOSIGNAL.
  if (std::error_code error = platform::udp::bindAny(fd)) throw VarnoxUdpError::socketBinding(error.value());
  // An unreadable port is reported as 0 instead of failing the set-up.
  platform::SysResult<std::uint16_t> port = platform::udp::localPort(fd);
  out.localPort = port ? *port : 0;
  // Both receive loops depend on this: a receive that blocked would hold up resends, the deadline
  // and the stop check.
  platform::udp::setNonBlocking(fd);
  return out;
}

// The result of the send is dropped; the loops here make up for a lost datagram by sending again
// on their schedule.
void send(int fd, ByteView data, const platform::Ipv4SocketAddress& to) { platform::udp::sendTo(fd, data, to); }

std::optional<platform::Ipv4SocketAddress> resolveIPv4(const std::string& host, std::uint16_t port) {
  platform::SysResult<platform::Ipv4SocketAddress> resolved = platform::resolveIPv4(host, port);
  if (!resolved) return std::nullopt;
  return *resolved;
}

std::optional<platform::Ipv4SocketAddress> resolveIPv4(std::string_view hostAndPort) {
  std::optional<HostAndPort> parsed = HostAndPort::parse(hostAndPort);
  if (!parsed) return std::nullopt;
  return resolveIPv4(parsed->host, parsed->port);
}

std::vector<CloudTransportCandidate> gatherCandidates(int fd, std::uint16_t localPort,
                                                      const std::vector<std::string>& stunServers,
                                                      const GatherOptions& options, std::stop_token stop) {
  std::vector<CloudTransportCandidate> candidates;
  // The socket is bound to any local address, so each LAN address is paired with the same port.
  for (const std::string& address : VarnoxUdpBroker::localLanIPv4Addresses(*options.interfaces)) {
    candidates.push_back({std::string(CloudTransportCandidate::hostLanKind), address + ":" + std::to_string(localPort),
                          VarnoxUdpBroker::lanPriority(address)});
  }
  if (!options.includeStun) return candidates;
  std::vector<std::string> servers = stunServers;
  if (servers.empty()) {
    servers.push_back(options.defaultStunServer.empty() ? VarnoxCloudConfig::defaultStunServer()
                                                        : options.defaultStunServer);
  }
  // Servers are asked one after another, and a silent one costs its full budget: three silent
  // servers take about 2.7 s, plus the time to resolve their names. One that does not resolve is
  // skipped at once.
  for (const std::string& text : servers) {
    if (stop.stop_requested()) break;
    std::optional<platform::Ipv4SocketAddress> server = resolveIPv4(std::string_view(text));
    if (!server) continue;
    auto answer = askStunServer(fd, *server, *options.clock, stop);
    if (!answer) continue;
    std::string addr = answer->first + ":" + std::to_string(answer->second);
    // Without address translation the server sees the LAN address and port themselves, and the
    // candidate would be listed twice.
    bool known = std::any_of(candidates.begin(), candidates.end(),
                             [&](const CloudTransportCandidate& c) { return c.addr == addr; });
    if (!known)
      candidates.push_back({std::string(CloudTransportCandidate::serverReflexiveKind), addr, serverReflexivePriority});
    // The first answer ends the search even when it was a duplicate.
    break;
  }
  return candidates;
}

platform::BlockingTask gatherCandidatesAsync(int fd, std::uint16_t localPort, std::vector<std::string> stunServers,
                                             GatherOptions options,
                                             std::function<void(std::vector<CloudTransportCandidate>)> done) {
  // The task holds its own copies of the arguments, but the descriptor is copied only as a number
  // and stays the caller's to keep open. The callback runs inside the task, and after a stop it
  // still receives whatever was gathered.
  return platform::BlockingTask([=, servers = std::move(stunServers), done = std::move(done)](std::stop_token stop) {
    done(gatherCandidates(fd, localPort, servers, options, stop));
  });
}

Targets targetsFrom(const std::vector<CloudTransportCandidate>& candidates) {
  // Pointers let the sort leave the caller's list untouched; they are valid because that list
  // outlives the call.
  std::vector<const CloudTransportCandidate*> lan;
  Targets out;
  for (const CloudTransportCandidate& candidate : candidates)
    if (candidate.kind == CloudTransportCandidate::hostLanKind) lan.push_back(&candidate);
  // LAN candidates A, B and C with priorities 100, 200 and 100 come out as B, A, C; an unstable
  // sort could swap A and C.
  std::stable_sort(lan.begin(), lan.end(), [](const CloudTransportCandidate* a, const CloudTransportCandidate* b) {
    return a->priority > b->priority;
  });
  // Resolving comes after sorting because a resolved address no longer carries its priority.
  for (const CloudTransportCandidate* candidate : lan)
    if (auto address = resolveIPv4(std::string_view(candidate->addr))) out.lan.push_back(*address);
  for (const CloudTransportCandidate& candidate : candidates) {
    if (candidate.kind != CloudTransportCandidate::serverReflexiveKind) continue;
    if (auto address = resolveIPv4(std::string_view(candidate.addr))) out.publicAddresses.push_back(*address);
  }
  return out;
}

VarnoxEstablishedUdpLink establishLink(int fd, const std::string& sessionId, ByteView punchSecret,
                                       const std::vector<CloudTransportCandidate>& peerCandidates,
                                       const std::optional<RelayGrant>& relay, bool isHost, double timeoutSeconds,
                                       const LinkOptions& options, std::stop_token stop) {
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(timeoutSeconds > 0)) throw VarnoxUdpError::linkTimeout();
  platform::MonotonicClock& clock = *options.clock;

  VarnoxLinkEstablishment::Setup setup;
  // The tag is derived from the secret and the session id, so both ends must hold the same pair to
  // recognise each other's punch datagrams.
  setup.tag = VarnoxUdpBroker::computePunchTag(punchSecret, sessionId);
  setup.isHost = isHost;
  Targets targets = targetsFrom(peerCandidates);
  setup.lanTargets = std::move(targets.lan);
  setup.publicTargets = std::move(targets.publicAddresses);
  if (relay) {
    // An endpoint that does not resolve leaves setup.relay empty, and establishment goes on with
    // direct paths only.
    if (auto endpoint = resolveIPv4(std::string_view(relay->endpoint))) {
      VarnoxLinkEstablishment::Relay usable{*endpoint, VarnoxUdpBroker::relaySessionHash(relay->token.session_id),
                                            std::nullopt};
      if (std::optional<std::string> json = relay->token.compactJsonText())
        usable.registerDatagram = VarnoxRelayDatagram::registerDatagram(*json);
      setup.relay = std::move(usable);
    }
  }

  // Read after the names are resolved, so slow lookups use up neither the timeout nor the delays
  // before public and relay probes.
  auto start = clock.now();
  // The cap is applied before the conversion to clock ticks: 10 gives 10 s, while infinity gives
  // 86400 s.
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::min(timeoutSeconds, longestLinkTimeoutSeconds)));
  VarnoxLinkEstablishment establishment(
      std::move(setup), start,
      [fd](ByteView datagram, const platform::Ipv4SocketAddress& to) { send(fd, datagram, to); });
  std::array<std::uint8_t, linkReceiveBuffer> buffer;
  while (clock.now() < deadline && !stop.stop_requested()) {
    // Polling comes before receiving, so the first round goes out before anything is read.
    establishment.poll(clock.now());
    platform::SysResult<platform::udp::Received> received = platform::udp::receiveFrom(fd, buffer);
    if (!received) {
      clock.sleepFor(linkEmptySleep);
      continue;
    }
    // After a datagram that does not finish the exchange, the loop goes on without sleeping, so
    // queued datagrams are drained quickly. The time is read afresh because it becomes the link's
    // establishedAt.
    if (auto link = establishment.receive(ByteView(buffer.data(), received->size), received->from, clock.now(), fd))
      return *link;
  }
  // Reached by a stop request as well as by the deadline, so the caller cannot tell them apart by
  // the error.
  throw VarnoxUdpError::linkTimeout();
}

platform::BlockingTask establishLinkAsync(int fd, std::string sessionId, Bytes punchSecret,
                                          std::vector<CloudTransportCandidate> peerCandidates,
                                          std::optional<RelayGrant> relay, bool isHost, double timeoutSeconds,
                                          LinkOptions options,
                                          std::function<void(platform::Outcome<VarnoxEstablishedUdpLink>)> done) {
  return platform::runBlocking<VarnoxEstablishedUdpLink>(
      [=, sessionId = std::move(sessionId), punchSecret = std::move(punchSecret),
       peerCandidates = std::move(peerCandidates), relay = std::move(relay)](std::stop_token stop) {
        return establishLink(fd, sessionId, punchSecret, peerCandidates, relay, isHost, timeoutSeconds, options, stop);
      },
      std::move(done));
}

}  // namespace varnox::VarnoxPosixUdp
