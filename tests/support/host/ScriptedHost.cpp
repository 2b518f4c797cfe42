/*
 * Plays the host's side of the protocol against a real viewer, one scripted step at a time, over
 * loopback sockets or a reliable channel. A listening object holds the identity key and sockets
 * and hands out sessions; each session drives a control transport for frames and a media port for
 * datagrams. A script first runs the handshake in plain JSON, which installs the keys, and only
 * then can it read or send encrypted messages and datagrams. Pairing is a separate plain exchange
 * that installs none. Steps that go wrong mostly throw HostScriptError, so a test stops where the
 * viewer left the script.
 */
#include "tests/support/host/ScriptedHost.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>

#include "core/base/ByteOrder.hpp"
#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/codec/Uuid.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/media/AudioPayload.hpp"
#include "core/media/FloatBits.hpp"
#include "core/media/VideoFragmentWriter.hpp"
#include "core/session/ControlFrame.hpp"
#include "platform/base/Error.hpp"

namespace varnox::test {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0. A negative value would make poll() wait
// without end; 0 makes it look once and return, so a passed deadline still picks up data that has
// already arrived.
std::chrono::milliseconds leftUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// True also when the peer has closed, since poll() reports that as an event; the read that follows
// then tells data from an end. False means the time ran out or poll() failed.
bool waitReadable(int fd, std::chrono::milliseconds limit) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    if (ready >= 0) return ready > 0;
    // A signal is no answer about the socket, so only other errors end the wait.
    if (errno != EINTR) return false;
  }
}

sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Sockets here are bound to port 0, which lets the kernel pick a free port; this asks which one it
// picked, so tests running side by side don't collide.
std::uint16_t boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw HostScriptError("getsockname failed");
  return ntohs(address.sin_port);
}

platform::UniqueFd boundLoopbackSocket(int type) {
  platform::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopbackAddress(0);
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    throw HostScriptError(std::string("cannot bind a loopback socket: ") + std::strerror(errno));
  return fd;
}

// Valid JSON that is not an object, such as `[1]` or `7`, is refused too, so callers can look up
// keys straight away. `what` only names the input in the error.
nlohmann::json parsedObject(const Bytes& text, const char* what) {
  std::optional<nlohmann::json> value =
      parseJsonText(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!value || !value->is_object()) throw HostScriptError(std::string(what) + " is not a JSON object");
  return *value;
}

// A missing field and one that is not Base64 end in the same error, which prints the whole message
// to show what the viewer really sent.
Bytes decoded(const nlohmann::json& message, const char* key) {
  std::optional<std::string> text = LooseJsonReader(message).get<std::string>(key);
  std::optional<Bytes> bytes = text ? base64Decode(*text) : std::nullopt;
  if (!bytes) throw HostScriptError(std::string("no Base64 ") + key + " in " + message.dump());
  return *bytes;
}

// A message without a type gives an empty string, which fails the caller's comparison with a named
// type instead of throwing here without context.
std::string typeOf(const nlohmann::json& message) { return LooseJsonReader(message).valueOr<std::string>("type", ""); }

// Frames over a TCP stream: a header that begins with the body's length as a big-endian 32-bit
// number, then the body.
class TcpFrameTransport final : public HostFrameTransport {
 public:
  explicit TcpFrameTransport(platform::UniqueFd socket) : fd_(std::move(socket)) {}

  void sendFrame(ByteView body) override { sendRaw(ControlFrame::encode(body)); }

  // Header and body share one deadline: with a limit of 2000 ms and a header that takes 1500 ms,
  // the body has 500 ms left. Nothing comes back both when time runs out and when the viewer
  // closes; only `timedOut` tells them apart. A length of 0 gives an empty body, which is still a
  // frame.
  std::optional<Bytes> readFrame(std::chrono::milliseconds limit, bool* timedOut) override {
    const Clock::time_point deadline = Clock::now() + limit;
    bool late = false;
    std::optional<Bytes> header = readExactly(ControlFrame::headerLen, deadline, late);
    std::optional<Bytes> body;
    if (header) body = readExactly(readUInt32BE(*header, 0), deadline, late);
    if (timedOut != nullptr) *timedOut = late;
    return body;
  }

  // Writes bytes as they are, without a header, so a script can also send broken framing. send()
  // may take only part of them, so the loop goes on with the rest.
  void sendRaw(ByteView bytes) override {
    while (!bytes.empty() && fd_) {
      // Without MSG_NOSIGNAL, writing to a viewer that has closed would raise SIGPIPE and by
      // default end the whole test process.
      ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return;  // the viewer has gone; a script sees it on its next read
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
  }

  // shutdown() ends the connection itself, so the viewer sees it even if another descriptor still
  // refers to the socket. Afterwards sends do nothing and reads return nothing, without counting
  // as timed out. A second call has no effect.
  void close() override {
    if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
  }

 private:
  // Returns exactly `count` bytes or nothing. `timedOut` is set only when the deadline passes; a
  // closed or failed socket leaves it as it was.
  std::optional<Bytes> readExactly(std::size_t count, Clock::time_point deadline, bool& timedOut) {
    Bytes out;
    out.reserve(count);
    std::array<std::uint8_t, 65536> chunk;
    while (out.size() < count) {
      if (!fd_) return std::nullopt;
      if (!waitReadable(fd_.get(), leftUntil(deadline))) {
        timedOut = true;
        return std::nullopt;
      }
      // Never asks for more than is still missing, so the start of the next frame stays in the
      // socket. For 100000 bytes, the first call asks for 65536 and, if it gets them all, the
      // second for 34464.
      ssize_t got = ::recv(fd_.get(), chunk.data(), std::min(chunk.size(), count - out.size()), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    return out;
  }

  platform::UniqueFd fd_;
};

// The host's UDP socket; the first datagram from the viewer tells where it is.
class UdpDatagramPort final : public HostDatagramPort {
 public:
  // The descriptor is borrowed and not closed here, so its owner must outlive this port.
  explicit UdpDatagramPort(int fd) : fd_(fd) {}

  void send(ByteView datagram) override {
    // The address is known only from a received datagram, so a script must receive one before it
    // sends its first.
    if (!peer_) throw HostScriptError("no datagram from the viewer yet");
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&*peer_), sizeof(*peer_));
  }

  void sendFromElsewhere(ByteView datagram) override {
    if (!peer_) throw HostScriptError("no datagram from the viewer yet");
    // A fresh socket has a port of its own, so the viewer gets the datagram from an address other
    // than the host's. The socket closes on return.
    platform::UniqueFd stranger = boundLoopbackSocket(SOCK_DGRAM);
    ::sendto(stranger.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&*peer_),
             sizeof(*peer_));
  }

  // An empty datagram comes back as empty bytes, not as nothing. The buffer is larger than the
  // largest UDP payload over IPv4, so none is cut short.
  std::optional<Bytes> receive(std::chrono::milliseconds limit) override {
    if (!waitReadable(fd_, limit)) return std::nullopt;
    std::array<std::uint8_t, 65536> buffer;
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return std::nullopt;
    // Each datagram replaces the address, so replies go to wherever the latest one came from.
    peer_ = from;
    return Bytes(buffer.begin(), buffer.begin() + got);
  }

 private:
  int fd_;
  std::optional<sockaddr_in> peer_;
};

// The host's end of a reliable channel. Frames are taken off the channel as
// they arrive and wait here until the script reads them, as a TCP peer's
// would wait in its socket: the channel itself parks only a few unread
// frames and closes past them, which a script busy sending media (while the
// viewer pings and asks for key frames) would otherwise reach.
class ChannelTransport final : public HostFrameTransport, public HostDatagramPort {
 public:
  // The handlers hold the inbox by shared pointer and never `this`, so a callback that comes while
  // the transport is being destroyed, or later, still writes to a living inbox.
  explicit ChannelTransport(std::shared_ptr<VarnoxRudpChannel> channel) : channel_(std::move(channel)) {
    channel_->setHandlers(
        [inbox = inbox_](ByteView datagram) {
          std::lock_guard lock(inbox->mutex);
          inbox->datagrams.emplace_back(datagram.begin(), datagram.end());
          inbox->arrived.notify_all();
        },
        [inbox = inbox_] {
          std::lock_guard lock(inbox->mutex);
          inbox->closed = true;
          inbox->arrived.notify_all();
        });
    channel_->setControlFrameHandler([inbox = inbox_](Bytes frame) {
      std::lock_guard lock(inbox->mutex);
      inbox->frames.push_back(std::move(frame));
      inbox->arrived.notify_all();
    });
  }
  ~ChannelTransport() override { channel_->close(); }

  void sendFrame(ByteView body) override { channel_->sendFrame(Bytes(body.begin(), body.end())); }

  // Frames that arrived before a close are still handed out first. Only when none are left does
  // this return nothing, with `timedOut` false if the channel has closed and true if the limit
  // passed.
  std::optional<Bytes> readFrame(std::chrono::milliseconds limit, bool* timedOut) override {
    std::unique_lock lock(inbox_->mutex);
    const bool arrived =
        inbox_->arrived.wait_for(lock, limit, [&] { return !inbox_->frames.empty() || inbox_->closed; });
    if (timedOut != nullptr) *timedOut = !arrived;
    if (inbox_->frames.empty()) return std::nullopt;
    Bytes frame = std::move(inbox_->frames.front());
    inbox_->frames.pop_front();
    return frame;
  }

  void sendRaw(ByteView) override { throw HostScriptError("a channel carries frames only"); }
  void sendFromElsewhere(ByteView) override { throw HostScriptError("a channel has no other address"); }
  void close() override { channel_->close(); }

  void send(ByteView datagram) override { channel_->sendMedia(datagram); }
  // Waits for datagrams alone: a closed channel does not end the wait early.
  std::optional<Bytes> receive(std::chrono::milliseconds limit) override {
    std::unique_lock lock(inbox_->mutex);
    if (!inbox_->arrived.wait_for(lock, limit, [&] { return !inbox_->datagrams.empty(); })) return std::nullopt;
    Bytes datagram = std::move(inbox_->datagrams.front());
    inbox_->datagrams.pop_front();
    return datagram;
  }

 private:
  // Filled by the channel's callbacks and emptied by the script; the mutex guards all of it.
  // Frames and datagrams share one condition variable, so each wait checks its own queue again
  // after waking.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Bytes> datagrams;
    std::deque<Bytes> frames;
    bool closed = false;
  };
  std::shared_ptr<VarnoxRudpChannel> channel_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

// One object is both transports; the session owns it through the control side.
class ChannelMediaSide final : public HostDatagramPort {
 public:
  explicit ChannelMediaSide(ChannelTransport& transport) : transport_(transport) {}
  void send(ByteView datagram) override { transport_.send(datagram); }
  std::optional<Bytes> receive(std::chrono::milliseconds limit) override { return transport_.receive(limit); }
  void sendFromElsewhere(ByteView datagram) override { transport_.sendFromElsewhere(datagram); }

 private:
  ChannelTransport& transport_;
};

}  // namespace

std::unique_ptr<HostFrameTransport> tcpFrameTransport(platform::UniqueFd socket) {
  return std::make_unique<TcpFrameTransport>(std::move(socket));
}

HostSession::HostSession(std::unique_ptr<HostFrameTransport> control, std::unique_ptr<HostDatagramPort> media,
                         const platform::Ed25519PrivateKey& identity)
    : control_(std::move(control)), media_(std::move(media)), identity_(identity) {}

// Reads a frame from before the keys exist. The error says whether the viewer was silent or had
// closed, which point to different failures.
nlohmann::json HostSession::readPlain(std::chrono::milliseconds limit) {
  bool timedOut = false;
  std::optional<Bytes> frame = control_->readFrame(limit, &timedOut);
  if (!frame) throw HostScriptError(timedOut ? "no plain frame in time" : "the viewer closed");
  return parsedObject(*frame, "plain frame");
}

void HostSession::writePlain(const nlohmann::json& message) {
  const std::string text = message.dump();
  control_->sendFrame(asBytes(text));
}

// Follows the order hello, challenge, verify, reply, and installs the keys last, since the reply
// is still plain. With `readVerify` off it stops after the challenge: the result holds only the
// hello, and the session has no keys.
HandshakeResult HostSession::runHandshake(const HandshakeScript& script) {
  HandshakeResult result;
  result.hello = readPlain();
  if (typeOf(result.hello) != "auth_hello") throw HostScriptError("expected auth_hello: " + result.hello.dump());
  const Bytes clientX25519 = decoded(result.hello, "client_x25519_pub");
  const Bytes clientNonce = decoded(result.hello, "client_nonce");

  const platform::X25519PrivateKey serverX25519 = platform::X25519PrivateKey::generate();
  const platform::Key32 serverX25519Pub = serverX25519.publicKeyRaw();
  const Bytes serverNonce = VarnoxCrypto::randomBytes(16);
  // Both sides must build this from the same values: the two X25519 keys, the two nonces and the
  // session id. It is what gets signed, and the session keys are derived from it too, so a
  // difference breaks both.
  const Bytes transcript =
      VarnoxCrypto::authTranscript(clientX25519, serverX25519Pub, clientNonce, serverNonce, script.sessionId);
  const platform::Ed25519Signature signature =
      script.signWithWrongKey ? platform::Ed25519PrivateKey::generate().sign(transcript) : identity_.sign(transcript);
  nlohmann::json challenge = {
      {"type", "auth_challenge"},
      {"server_ed25519_pub", base64Encode(identity_.publicKeyRaw())},
      {"server_x25519_pub", base64Encode(serverX25519Pub)},
      {"server_nonce", base64Encode(serverNonce)},
      {"server_sig", base64Encode(signature)},
      {"session_id", script.sessionId},
  };
  if (script.udpPort) challenge["udp_port"] = *script.udpPort;
  // Runs after signing, so a changed field no longer matches what the signature covers.
  if (script.alterChallenge) script.alterChallenge(challenge);
  writePlain(challenge);
  if (!script.readVerify) return result;

  result.verify = readPlain();
  if (typeOf(result.verify) != "auth_verify") throw HostScriptError("expected auth_verify: " + result.verify.dump());
  // The viewer's signature is checked only when the script gives its public key.
  if (script.viewerEd25519Pub && !platform::Ed25519PublicKey::fromRaw(*script.viewerEd25519Pub)
                                      .isValidSignature(decoded(result.verify, "client_sig"), transcript))
    throw HostScriptError("the viewer's signature does not verify");
  // A reply from the script replaces the whole message. Even if it is a refusal, the keys are
  // still derived and installed below.
  writePlain(script.verifyReply.value_or(nlohmann::json{{"type", "auth_ok"}, {"host_name", "Scripted Host"}}));
  result.sessionId = script.sessionId;
  result.keys = VarnoxCrypto::deriveSessionKeys(serverX25519, clientX25519, transcript);
  installKeys(result.sessionId, result.keys);
  return result;
}

// The host's side of pairing by PIN. A wrong proof is no script error: the viewer gets `ok` false
// with a message, and `proofMatched` tells the test.
PairingResult HostSession::runPairing(const PairingScript& script) {
  PairingResult result;
  result.hello = readPlain();
  if (typeOf(result.hello) != "pair_hello") throw HostScriptError("expected pair_hello: " + result.hello.dump());
  const Bytes clientEd25519 = decoded(result.hello, "client_ed25519_pub");
  const Bytes clientX25519 = decoded(result.hello, "client_x25519_pub");
  const platform::X25519PrivateKey serverX25519 = platform::X25519PrivateKey::generate();
  const platform::Key32 serverX25519Pub = serverX25519.publicKeyRaw();
  const platform::Key32 serverEd25519Pub = identity_.publicKeyRaw();
  nlohmann::json challenge = {{"type", "pair_challenge"},
                              {"host_name", script.hostName},
                              {"server_ed25519_pub", base64Encode(serverEd25519Pub)},
                              {"server_x25519_pub", base64Encode(serverX25519Pub)}};
  if (script.alterChallenge) script.alterChallenge(challenge);
  writePlain(challenge);
  if (!script.readConfirm) return result;

  result.confirm = readPlain();
  if (typeOf(result.confirm) != "pair_confirm")
    throw HostScriptError("expected pair_confirm: " + result.confirm.dump());
  const platform::Key32 secret = serverX25519.sharedSecret(clientX25519);
  // Both directions prove the same secret, PIN and public keys; only the tag differs, so the
  // viewer's proof can't simply be sent back as the host's.
  auto proof = [&](std::string_view tag) {
    return VarnoxCrypto::computePairProof(tag, secret, script.pin, clientX25519, serverX25519Pub, serverEd25519Pub,
                                          clientEd25519);
  };
  const platform::HmacSha256Tag expected = proof(VarnoxCrypto::labels::pairViewerToHost);
  result.proofMatched = VarnoxCrypto::constantTimeEqual(decoded(result.confirm, "client_proof"), expected);
  nlohmann::json answer = {{"type", "pair_result"}, {"ok", result.proofMatched}};
  // The host's own proof goes out only once the viewer's has matched.
  if (result.proofMatched) {
    answer["server_proof"] = base64Encode(proof(VarnoxCrypto::labels::pairHostToViewer));
    if (script.udpPort) answer["udp_port"] = *script.udpPort;
  } else {
    answer["error"] = "Incorrect pairing PIN";
  }
  if (script.alterResult) script.alterResult(answer);
  writePlain(answer);
  return result;
}

// Keys go by direction: the host reads with the client-to-server ones and writes with the
// server-to-client ones. `udp_` takes the sending key first, then the receiving one; swapped,
// nothing would open. Calling this again replaces all three ciphers.
void HostSession::installKeys(std::uint64_t sessionId, const SessionKeys& keys) {
  rx_.emplace(keys.c2sCtrl);
  tx_.emplace(keys.s2cCtrl);
  udp_.emplace(sessionId, keys.s2cUdp, keys.c2sUdp);
}

nlohmann::json HostSession::readMessage(std::chrono::milliseconds limit) {
  if (!rx_) throw HostScriptError("no keys yet");
  bool timedOut = false;
  std::optional<Bytes> frame = control_->readFrame(limit, &timedOut);
  if (!frame) throw HostScriptError(timedOut ? "no message in time" : "the viewer closed");
  return parsedObject(rx_->decrypt(*frame), "control message");
}

// Messages of other types go to `skipped_` instead of being lost. They don't extend the time, as
// all reads share one deadline.
nlohmann::json HostSession::expect(const std::string& type, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    nlohmann::json message = readMessage(leftUntil(deadline));
    if (typeOf(message) == type) return message;
    skipped_.push_back(std::move(message));
  }
}

// Collects whatever comes and does not throw when nothing does. It ends early, with what it has,
// if the viewer closes.
std::vector<nlohmann::json> HostSession::readFor(std::chrono::milliseconds duration) {
  const Clock::time_point deadline = Clock::now() + duration;
  std::vector<nlohmann::json> out;
  while (Clock::now() < deadline) {
    std::optional<Bytes> frame = control_->readFrame(leftUntil(deadline));
    if (!frame) break;
    out.push_back(parsedObject(rx_->decrypt(*frame), "control message"));
  }
  return out;
}

// The text made by dump() lives until this call returns, so a view of it stays valid while it is
// encrypted.
void HostSession::send(const nlohmann::json& message) { sendPlaintext(asBytes(message.dump())); }

// The text need not be JSON, so a script can send a malformed message that still decrypts
// properly.
void HostSession::sendPlaintext(ByteView plaintext) { control_->sendFrame(seal(plaintext)); }

// Encrypts without sending, so a script can hold the bytes back or change them first. The result
// is a frame's body, without its header.
Bytes HostSession::seal(ByteView plaintext) {
  if (!tx_) throw HostScriptError("no keys yet");
  return tx_->encrypt(plaintext);
}

// Here the close is the expected end and a timeout is the error, the reverse of readFor(). It
// works before and after the keys are installed, reading frames as plain or encrypted to match.
std::vector<nlohmann::json> HostSession::readUntilClosed(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::vector<nlohmann::json> out;
  for (;;) {
    bool timedOut = false;
    std::optional<Bytes> frame = control_->readFrame(leftUntil(deadline), &timedOut);
    if (!frame) {
      if (timedOut) throw HostScriptError("the viewer did not close");
      return out;
    }
    out.push_back(rx_ ? parsedObject(rx_->decrypt(*frame), "control message") : parsedObject(*frame, "plain frame"));
  }
}

HostDatagram HostSession::receiveDatagram(std::chrono::milliseconds limit) {
  if (!udp_) throw HostScriptError("no keys yet");
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    std::optional<Bytes> datagram = media_->receive(leftUntil(deadline));
    if (!datagram) throw HostScriptError("no datagram in time");
    // The sealed size is room enough for the plaintext; the resize below cuts it to its true
    // length.
    Bytes plaintext(datagram->size());
    const UdpCrypto::OpenAttempt opened = udp_->tryOpenInto(*datagram, plaintext);
    // Datagrams that don't open are passed over, and the wait goes on against the same deadline.
    if (opened.status != UdpCrypto::OpenStatus::opened) continue;
    plaintext.resize(opened.header.plaintextLength);
    return {opened.header.kind, std::move(plaintext)};
  }
}

// Datagrams of other kinds are dropped, unlike the messages that expect() keeps.
HostDatagram HostSession::expectDatagram(UdpKind kind, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    HostDatagram datagram = receiveDatagram(leftUntil(deadline));
    if (datagram.kind == kind) return datagram;
  }
}

Bytes HostSession::sealDatagram(UdpKind kind, ByteView payload) {
  if (!udp_) throw HostScriptError("no keys yet");
  return udp_->seal(kind, 0, payload);
}

// Returns the sealed bytes as sent, so a script can send the very same datagram again.
Bytes HostSession::sendDatagram(UdpKind kind, ByteView payload) {
  Bytes datagram = sealDatagram(kind, payload);
  media_->send(datagram);
  return datagram;
}

// Returns payloads neither sealed nor sent, so a script can drop, repeat or reorder them first.
// Fragments come before parity: with 10 fragments and 2 parity payloads, entries 0 to 9 are
// videoFrag, and 10 and 11 are videoFec.
std::vector<std::pair<UdpKind, Bytes>> HostSession::videoPayloads(const VideoFrameHeader& frame, ByteView bytes,
                                                                  std::size_t parityGroup) {
  std::optional<VideoFragmentWriter> writer = VideoFragmentWriter::make(frame, bytes, parityGroup);
  if (!writer) throw HostScriptError("frame too large");
  std::vector<std::pair<UdpKind, Bytes>> out;
  for (std::size_t i = 0; i < writer->fragmentCount(); ++i) out.emplace_back(UdpKind::videoFrag, writer->fragment(i));
  for (std::size_t g = 0; g < writer->parityCount(); ++g) out.emplace_back(UdpKind::videoFec, writer->parity(g));
  return out;
}

void HostSession::sendAudio(std::uint32_t sequence, std::uint64_t ptsUs, ByteView opus) {
  sendDatagram(UdpKind::audioOpus, AudioPayload::write(sequence, ptsUs, opus));
}

void HostSession::sendCursor(bool visible, float x, float y) {
  // One byte for visibility, then x at offset 1 and y at offset 5, each a 4-byte big-endian float:
  // 1 + 4 + 4 = 9.
  Bytes record(9);
  record[0] = visible ? 1 : 0;
  writeFloatBE(record, 1, x);
  writeFloatBE(record, 5, y);
  sendDatagram(UdpKind::cursorPos, record);
}

// Both sockets are ready once this returns, so a viewer may connect or send before the script gets
// to accept(); the kernel queues what comes.
ScriptedHost::ScriptedHost()
    : identity_(platform::Ed25519PrivateKey::generate()),
      listener_(boundLoopbackSocket(SOCK_STREAM)),
      udp_(boundLoopbackSocket(SOCK_DGRAM)) {
  if (::listen(listener_.get(), 16) != 0) throw HostScriptError("listen failed");
  tcpPort_ = boundPort(listener_.get());
  udpPort_ = boundPort(udp_.get());
}

ScriptedHost::~ScriptedHost() = default;

std::string ScriptedHost::publicKeyB64() const { return base64Encode(identity_.publicKeyRaw()); }

// Each call makes a new random id, so two profiles of the same host count as different entries,
// though their ports and key are the same.
HostProfile ScriptedHost::profile(const std::string& name) const {
  HostProfile profile;
  profile.id = Uuid::random();
  profile.name = name;
  profile.address = "127.0.0.1";
  profile.tcpPort = tcpPort_;
  profile.udpPort = udpPort_;
  profile.serverEd25519PubB64 = publicKeyB64();
  profile.fingerprint = VarnoxCrypto::fingerprintShort(identity_.publicKeyRaw());
  return profile;
}

// Gives the bare socket, for scripts that don't want a session on it. After stopListening() it
// throws at once.
platform::UniqueFd ScriptedHost::acceptRaw(std::chrono::milliseconds limit) {
  if (!listener_ || !waitReadable(listener_.get(), limit)) throw HostScriptError("no viewer connected in time");
  platform::UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted) throw HostScriptError("accept failed");
  return accepted;
}

// Sessions made here borrow the host's one UDP socket, so the host must outlive them, and two at
// once would take each other's datagrams.
std::unique_ptr<HostSession> ScriptedHost::accept(std::chrono::milliseconds limit) {
  return std::make_unique<HostSession>(tcpFrameTransport(acceptRaw(limit)),
                                       std::make_unique<UdpDatagramPort>(udp_.get()), identity_);
}

std::unique_ptr<HostSession> ScriptedHost::sessionOver(std::shared_ptr<VarnoxRudpChannel> channel) const {
  auto transport = std::make_unique<ChannelTransport>(std::move(channel));
  // Must come before the move below, which empties `transport`. The reference stays good
  // afterwards, because moving the pointer leaves the object where it is.
  auto media = std::make_unique<ChannelMediaSide>(*transport);
  return std::make_unique<HostSession>(std::move(transport), std::move(media), identity_);
}

// New connections are refused from here on, while accepted ones and the UDP socket carry on.
void ScriptedHost::stopListening() { listener_.reset(); }

}  // namespace varnox::test
