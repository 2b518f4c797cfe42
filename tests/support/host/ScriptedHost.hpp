#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/CtrlCipher.hpp"
#include "core/crypto/SessionKeys.hpp"
#include "core/crypto/UdpCrypto.hpp"
#include "core/media/VideoPacketHeaders.hpp"
#include "core/model/HostProfile.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/crypto/Curve25519.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"

// A host whose every step a test scripts: it speaks the host side of the
// plain handshake and of pairing, the encrypted control channel and the
// sealed media datagrams, on loopback ports of its own, and can misbehave at
// any step (bad lengths, garbage, replays, silence, a wrong key, refusals).
// Everything blocks the calling thread with a time-out; a step that cannot
// finish throws HostScriptError.
namespace varnox::test {

using namespace std::chrono_literals;

// Long enough never to be reached by a run that works, however loaded.
inline constexpr std::chrono::milliseconds hostPatience = 20s;

class HostScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How control frames travel between the host and one viewer: length-prefixed
// on a TCP connection, or as frames of a reliable channel.
class HostFrameTransport {
 public:
  virtual ~HostFrameTransport() = default;
  virtual void sendFrame(ByteView body) = 0;
  // The next frame; nothing when the viewer closed (or the wait ran out,
  // which `timedOut` tells).
  virtual std::optional<Bytes> readFrame(std::chrono::milliseconds limit, bool* timedOut = nullptr) = 0;
  // Bytes as they are, framing included; only a TCP connection has them.
  virtual void sendRaw(ByteView bytes) = 0;
  virtual void close() = 0;
};

// How media datagrams travel: a UDP socket of the host, or the link beside
// the reliable channel.
class HostDatagramPort {
 public:
  virtual ~HostDatagramPort() = default;
  virtual void send(ByteView datagram) = 0;
  virtual std::optional<Bytes> receive(std::chrono::milliseconds limit) = 0;
  // The datagram from a socket of another port, to where the viewer is
  // (a stranger's datagram); only a UDP port has one.
  virtual void sendFromElsewhere(ByteView datagram) = 0;
};

// What the host's challenge carries, and how the script spoils it.
struct HandshakeScript {
  std::uint64_t sessionId = 0x1122334455667788ULL;
  // The announced media port; nothing sends none.
  std::optional<nlohmann::json> udpPort;
  // Changes to the challenge just before it is sent.
  std::function<void(nlohmann::json&)> alterChallenge;
  // Sign with another key than the one the viewer pinned.
  bool signWithWrongKey = false;
  // False ends the script once the challenge is sent (a viewer that refuses it).
  bool readVerify = true;
  // The reply to auth_verify; auth_ok when not given.
  std::optional<nlohmann::json> verifyReply;
  // Checks the viewer's signature when the viewer's key is known.
  std::optional<platform::Key32> viewerEd25519Pub;
};

// The host side of pairing, and how the script spoils it.
struct PairingScript {
  std::string pin = "123456";
  std::string hostName = "Scripted Host";
  std::optional<nlohmann::json> udpPort = 48200;
  std::function<void(nlohmann::json&)> alterChallenge;
  // False ends the script once the challenge is sent.
  bool readConfirm = true;
  // Changes to the result just before it is sent.
  std::function<void(nlohmann::json&)> alterResult;
};

struct PairingResult {
  nlohmann::json hello;
  nlohmann::json confirm;
  bool proofMatched = false;
};

struct HandshakeResult {
  nlohmann::json hello;
  nlohmann::json verify;
  std::uint64_t sessionId = 0;
  SessionKeys keys;
};

// A datagram as opened by the host.
struct HostDatagram {
  UdpKind kind;
  Bytes plaintext;
};

// One viewer's connection to the host, after it was accepted.
class HostSession {
 public:
  HostSession(std::unique_ptr<HostFrameTransport> control, std::unique_ptr<HostDatagramPort> media,
              const platform::Ed25519PrivateKey& identity);

  // Plain frames.
  nlohmann::json readPlain(std::chrono::milliseconds limit = hostPatience);
  void writePlain(const nlohmann::json& message);
  void writeFrame(ByteView body) { control_->sendFrame(body); }
  void writeRaw(ByteView bytes) { control_->sendRaw(bytes); }
  HostFrameTransport& transport() { return *control_; }

  // The host side of the signed handshake, up to the keys. Reads auth_hello,
  // answers with the (scripted) challenge, and when the script lets the
  // handshake go on, reads auth_verify and answers it.
  HandshakeResult runHandshake(const HandshakeScript& script = {});
  // The host side of pairing: the challenge with this host's key, then a
  // result that says whether the viewer's proof matched the PIN.
  PairingResult runPairing(const PairingScript& script = {});

  // Encrypted control messages, once the handshake gave keys.
  nlohmann::json readMessage(std::chrono::milliseconds limit = hostPatience);
  // The next message of this type; the others read meanwhile are kept in skipped().
  nlohmann::json expect(const std::string& type, std::chrono::milliseconds limit = hostPatience);
  // Every message that arrives within this time.
  std::vector<nlohmann::json> readFor(std::chrono::milliseconds duration);
  const std::vector<nlohmann::json>& skipped() const { return skipped_; }
  void send(const nlohmann::json& message);
  void sendPlaintext(ByteView plaintext);
  // A sealed body with the host's next counter, for tests that send it raw.
  Bytes seal(ByteView plaintext);
  // Reads until the viewer closes; the messages meanwhile are returned. Throws
  // when it does not close within the limit.
  std::vector<nlohmann::json> readUntilClosed(std::chrono::milliseconds limit = hostPatience);
  void close() { control_->close(); }

  // Media. The viewer's bind tells the UDP port where the viewer is.
  HostDatagram receiveDatagram(std::chrono::milliseconds limit = hostPatience);
  // Skips other kinds until one of this kind opens.
  HostDatagram expectDatagram(UdpKind kind, std::chrono::milliseconds limit = hostPatience);
  // Seals one datagram with the host's next counter, without sending it.
  Bytes sealDatagram(UdpKind kind, ByteView payload);
  // Seals and sends one datagram; returns it, for a replay.
  Bytes sendDatagram(UdpKind kind, ByteView payload);
  void sendRawDatagram(ByteView datagram) { media_->send(datagram); }
  void sendDatagramFromElsewhere(ByteView datagram) { media_->sendFromElsewhere(datagram); }
  // The fragments and parity payloads of one frame as a host sends them.
  static std::vector<std::pair<UdpKind, Bytes>> videoPayloads(const VideoFrameHeader& frame, ByteView bytes,
                                                              std::size_t parityGroup);
  void sendAudio(std::uint32_t sequence, std::uint64_t ptsUs, ByteView opus);
  void sendCursor(bool visible, float x, float y);

 private:
  void installKeys(std::uint64_t sessionId, const SessionKeys& keys);

  std::unique_ptr<HostFrameTransport> control_;
  std::unique_ptr<HostDatagramPort> media_;
  const platform::Ed25519PrivateKey& identity_;
  std::optional<CtrlCipher> rx_;
  std::optional<CtrlCipher> tx_;
  std::optional<UdpCrypto> udp_;
  std::vector<nlohmann::json> skipped_;
};

// The host: its identity, its TCP control port and its UDP media port, both
// on 127.0.0.1 and chosen by the system.
class ScriptedHost {
 public:
  ScriptedHost();
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  std::uint16_t tcpPort() const { return tcpPort_; }
  std::uint16_t udpPort() const { return udpPort_; }
  const platform::Ed25519PrivateKey& identity() const { return identity_; }
  std::string publicKeyB64() const;
  // A saved host that points here, its key pinned.
  HostProfile profile(const std::string& name = "Scripted Host") const;

  // The next viewer that connects. Only one session uses the UDP port at a time.
  std::unique_ptr<HostSession> accept(std::chrono::milliseconds limit = hostPatience);
  // A session over the host's end of a reliable channel (the cloud road):
  // frames of the channel, media over its link.
  std::unique_ptr<HostSession> sessionOver(std::shared_ptr<VarnoxRudpChannel> channel) const;
  // The raw accepted socket, for tests that speak no protocol at all.
  platform::UniqueFd acceptRaw(std::chrono::milliseconds limit = hostPatience);
  // Refuses connections from now on (the listening socket closes).
  void stopListening();

 private:
  platform::Ed25519PrivateKey identity_;
  platform::UniqueFd listener_;
  std::uint16_t tcpPort_ = 0;
  platform::UniqueFd udp_;
  std::uint16_t udpPort_ = 0;
};

// A blocking control transport over a connected TCP socket.
std::unique_ptr<HostFrameTransport> tcpFrameTransport(platform::UniqueFd socket);

}  // namespace varnox::test
