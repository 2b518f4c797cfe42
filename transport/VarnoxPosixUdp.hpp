#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/CloudTransportCandidate.hpp"
#include "core/cloud/RelayGrant.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/base/MonotonicClock.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"

// Operations on the UDP socket of a cloud-path session: its set-up,
// resolution and sending, candidate gathering and link establishment. The
// socket is owned by the BoundSocket that set-up returns until the reliable
// channel takes it over; every other operation borrows it. The blocking loops
// run on the caller's thread; their Async forms run them on a thread of their
// own and hand the result back exactly once.
namespace varnox::VarnoxPosixUdp {

inline constexpr int requestedBufferBytes[] = {4 * 1024 * 1024, 2 * 1024 * 1024, 1024 * 1024};

struct BoundSocket {
  platform::UniqueFd fd;
  std::uint16_t localPort = 0;
  // What the system really gave, read back after asking for 4 MiB (Linux
  // caps the request at its configured maximum instead of refusing it).
  int sendBufferBytes = 0;
  int receiveBufferBytes = 0;
};

// A non-blocking IPv4 UDP socket on an ephemeral port. Throws VarnoxUdpError
// when the socket cannot be made or bound.
BoundSocket bindEphemeral();

void send(int fd, ByteView data, const platform::Ipv4SocketAddress& to);

std::optional<platform::Ipv4SocketAddress> resolveIPv4(const std::string& host, std::uint16_t port);
// Host-and-port text; nothing when the text is rejected or does not resolve.
std::optional<platform::Ipv4SocketAddress> resolveIPv4(std::string_view hostAndPort);

// The enumerator and the clock must outlive the gathering (the defaults live
// as long as the process).
struct GatherOptions {
  const platform::InterfaceEnumerator* interfaces = &platform::InterfaceEnumerator::system();
  platform::MonotonicClock* clock = &platform::MonotonicClock::system();
  // Used when the server list is empty; empty means the built-in setting.
  std::string defaultStunServer;
  // False gathers the LAN candidates only.
  bool includeStun = true;
};

// The LAN candidates in preference order, then at most one server-reflexive
// candidate from the first STUN server that answers within 0.9 s. Never
// fails. A stop request ends it after the current step, with what it has.
// The socket stays open until the call (or the async task) has returned.
std::vector<CloudTransportCandidate> gatherCandidates(int fd, std::uint16_t localPort,
                                                      const std::vector<std::string>& stunServers,
                                                      const GatherOptions& options = {}, std::stop_token stop = {});
platform::BlockingTask gatherCandidatesAsync(int fd, std::uint16_t localPort, std::vector<std::string> stunServers,
                                             GatherOptions options,
                                             std::function<void(std::vector<CloudTransportCandidate>)> done);

// The clock must outlive the call.
struct LinkOptions {
  platform::MonotonicClock* clock = &platform::MonotonicClock::system();
};

// Punches a direct path to the peer's candidates while trying the relay after
// its delay; returns the first path that the peer acknowledges, which borrows
// `fd` as the call does. Throws the VarnoxUdpError time-out when
// `timeoutSeconds` passes first (at once for 0 or less), or when stop is
// requested.
VarnoxEstablishedUdpLink establishLink(int fd, const std::string& sessionId, ByteView punchSecret,
                                       const std::vector<CloudTransportCandidate>& peerCandidates,
                                       const std::optional<RelayGrant>& relay, bool isHost, double timeoutSeconds,
                                       const LinkOptions& options = {}, std::stop_token stop = {});
platform::BlockingTask establishLinkAsync(int fd, std::string sessionId, Bytes punchSecret,
                                          std::vector<CloudTransportCandidate> peerCandidates,
                                          std::optional<RelayGrant> relay, bool isHost, double timeoutSeconds,
                                          LinkOptions options,
                                          std::function<void(platform::Outcome<VarnoxEstablishedUdpLink>)> done);

// The targets of establishment: "host_lan" candidates by priority, highest
// first (equal priorities keep the peer's order), and "server_reflexive" ones
// in the peer's order, each read as host-and-port text and resolved; entries
// that fail are dropped and other kinds ignored.
struct Targets {
  std::vector<platform::Ipv4SocketAddress> lan;
  std::vector<platform::Ipv4SocketAddress> publicAddresses;
};
Targets targetsFrom(const std::vector<CloudTransportCandidate>& candidates);

}  // namespace varnox::VarnoxPosixUdp
