#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/UniqueFd.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/SocketReadWatch.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"
#include "tests/support/cloud/RelayTokenSigner.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"

namespace varnox::testcloud {

// The cloud's UDP relay: a peer registers with its signed token, is answered
// with the 20-byte registered reply, and from then on every data datagram it
// sends under its session's hash is forwarded unchanged to the other
// registered peer of that session, from the relay's own address. Keepalives
// and forwarded data keep a session alive; a session idle for `idleLimit`
// is forgotten.
class StandInRelay {
 public:
  enum class Mode {
    forward,
    // Answers and forwards nothing at all.
    dropAll,
    // Ignores registrations (so peers never learn they are registered).
    ignoreRegister,
  };

  struct Stats {
    int registrations = 0;
    int rejectedRegistrations = 0;
    int forwarded = 0;
    int keepalives = 0;
    int dropped = 0;
  };

  struct Options {
    std::string listenIp = "127.0.0.1";
    // Inside this network namespace; empty: the test's own.
    std::string netns;
    std::uint16_t port = 0;
    std::chrono::seconds idleLimit{120};
  };

  explicit StandInRelay(RelayTokenSigner signer);
  StandInRelay(RelayTokenSigner signer, Options options);
  ~StandInRelay();
  StandInRelay(const StandInRelay&) = delete;
  StandInRelay& operator=(const StandInRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // "ip:port", as relay grants carry it.
  std::string endpoint() const { return options_.listenIp + ":" + std::to_string(port_); }
  const RelayTokenSigner& signer() const { return signer_; }

  void setMode(Mode mode);
  Stats stats() const;

 private:
  struct Session {
    std::optional<platform::Ipv4SocketAddress> host;
    std::optional<platform::Ipv4SocketAddress> viewer;
    std::chrono::steady_clock::time_point lastActive;
  };

  void drain();
  void handle(ByteView datagram, const platform::Ipv4SocketAddress& from);
  void expireIdle(std::chrono::steady_clock::time_point now);

  RelayTokenSigner signer_;
  Options options_;
  platform::UniqueFd fd_;
  std::uint16_t port_ = 0;
  platform::DispatchQueue queue_;
  mutable std::mutex mutex_;
  Mode mode_ = Mode::forward;
  Stats stats_;
  std::map<RelaySessionHash, Session> sessions_;
  std::unique_ptr<platform::SocketReadWatch> watch_;
};

}  // namespace varnox::testcloud
