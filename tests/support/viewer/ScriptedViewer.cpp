/*
 * Plays the viewer's side of the control protocol one step at a time, so that a test can follow it
 * or break it. Messages pass through a Link, which is either a TCP socket with its own framing or
 * a channel that takes whole frames. Pairing and authentication both send a hello, read the host's
 * challenge and answer it with a proof or a signature. A successful authentication creates the two
 * control ciphers, and sendSealed and readSealed may be called only after that.
 */
#include "tests/support/viewer/ScriptedViewer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>

#include "core/base/ByteOrder.hpp"
#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/base/UniqueFd.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"

namespace varnox::test {

// The transport under a viewer. Raw bytes and the two close checks have an effect only over TCP;
// the channel ignores the bytes and answers the checks with false.
struct ScriptedViewer::Link {
  virtual ~Link() = default;
  virtual void sendRaw(ByteView bytes) = 0;
  virtual void sendFrame(ByteView body) = 0;
  virtual std::optional<Bytes> readFrame(std::chrono::milliseconds timeout) = 0;
  virtual bool closedWithoutReply(std::chrono::milliseconds timeout) = 0;
  virtual bool closedWithin(std::chrono::milliseconds timeout) = 0;
  virtual void close() = 0;
};

namespace {

// On the wire each frame is a 4-byte big-endian length followed by the body.
class TcpLink final : public ScriptedViewer::Link {
 public:
  explicit TcpLink(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!fd_) throw std::runtime_error("no socket");
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port);
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&host), sizeof host) != 0)
      throw std::runtime_error("cannot connect to the host");
    // Turns off the delay that gathers small writes, so a short frame leaves without waiting for
    // earlier data to be acknowledged.
    const int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  void sendRaw(ByteView bytes) override {
    std::size_t sent = 0;
    // send may take only part of the bytes, so the rest is offered again from where it stopped.
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the host closed: what follows is read as a close
      sent += static_cast<std::size_t>(n);
    }
  }

  void sendFrame(ByteView body) override {
    Bytes frame;
    // The length counts the body alone: 5 bytes go out as 00 00 00 05 and then the body.
    appendBigEndian(frame, static_cast<std::uint32_t>(body.size()));
    append(frame, body);
    sendRaw(frame);
  }

  std::optional<Bytes> readFrame(std::chrono::milliseconds timeout) override {
    // Header and body share this deadline, so a slow header leaves less time for the body.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Bytes> header = readExact(4, deadline);
    if (!header) return std::nullopt;
    // A length of zero gives an empty frame, which differs from the nothing returned on a time-out
    // or a close.
    return readExact(readUInt32BE(*header, 0), deadline);
  }

  // True only if the next thing to read is the end of the stream or a reset. A data byte means the
  // host did reply; that byte is consumed, so frames can no longer be read properly afterwards.
  bool closedWithoutReply(std::chrono::milliseconds timeout) override {
    pollfd readable{fd_.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return false;
    std::uint8_t byte;
    ssize_t n = ::recv(fd_.get(), &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Unlike closedWithoutReply, this reads and discards whatever the host still sends until the
  // close comes. It returns false when the time runs out first.
  bool closedWithin(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t discarded[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return false;
      ssize_t n = ::recv(fd_.get(), discarded, sizeof discarded, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      // An interrupted read is tried again within the same deadline.
      if (n < 0 && errno != EINTR) return false;
    }
  }

  // Ends only the sending direction: the host sees the end of the stream, while its last replies
  // can still be read. The descriptor itself is closed with the link.
  void close() override { ::shutdown(fd_.get(), SHUT_WR); }

 private:
  // TCP may deliver a frame in pieces, such as a header as 1 byte and then 3, so this reads on
  // until the count is full. A time-out, an error or a close before that gives nothing, and the
  // bytes read so far are lost.
  std::optional<Bytes> readExact(std::size_t count, std::chrono::steady_clock::time_point deadline) {
    Bytes out(count);
    std::size_t got = 0;
    while (got < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      ssize_t n = ::recv(fd_.get(), out.data() + got, count - got, 0);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return out;
  }

  platform::UniqueFd fd_;
};

// Hands whole bodies to the channel, without the length prefix that TcpLink adds.
class ChannelLink final : public ScriptedViewer::Link {
 public:
  explicit ChannelLink(std::shared_ptr<VarnoxRudpChannel> channel) : channel_(std::move(channel)) {}
  ~ChannelLink() override { channel_->close(); }

  void sendRaw(ByteView) override {}
  void sendFrame(ByteView body) override { channel_->sendFrame(Bytes(body.begin(), body.end())); }

  std::optional<Bytes> readFrame(std::chrono::milliseconds timeout) override {
    // Shared with the callback, so the promise lives as long as the channel keeps the callback.
    auto promise = std::make_shared<std::promise<std::optional<Bytes>>>();
    auto result = promise->get_future();
    // The channel takes its time-out in seconds: 1500 ms becomes 1.5.
    channel_->readNextFrame(static_cast<double>(timeout.count()) / 1000, [promise](platform::Outcome<Bytes> outcome) {
      promise->set_value(outcome.ok() ? std::optional<Bytes>(std::move(outcome.get())) : std::nullopt);
    });
    // Blocks without a limit of its own, so it relies on the channel to run the callback when the
    // time-out passes as well.
    return result.get();
  }

  bool closedWithoutReply(std::chrono::milliseconds) override { return false; }
  bool closedWithin(std::chrono::milliseconds) override { return false; }
  void close() override { channel_->close(); }

 private:
  std::shared_ptr<VarnoxRudpChannel> channel_;
};

Bytes bytesOf(const nlohmann::json& message) {
  std::string text = *dumpJsonText(message);
  return Bytes(text.begin(), text.end());
}

// A missing field or one that is not a string gives nothing, so the exchanges below can stop early
// instead of throwing.
std::optional<Bytes> base64Field(const nlohmann::json& message, const char* key) {
  if (!message.contains(key) || !message[key].is_string()) return std::nullopt;
  return base64Decode(message[key].get<std::string>());
}

}  // namespace

// The constructors, the move assignment and the destructor are defined here, where Link is a
// complete type, as unique_ptr needs that to delete one.
ScriptedViewer::ScriptedViewer(std::unique_ptr<Link> link) : link_(std::move(link)) {}
ScriptedViewer::ScriptedViewer(ScriptedViewer&&) noexcept = default;
ScriptedViewer& ScriptedViewer::operator=(ScriptedViewer&&) noexcept = default;
ScriptedViewer::~ScriptedViewer() = default;

ScriptedViewer ScriptedViewer::overTcp(std::uint16_t port) { return ScriptedViewer(std::make_unique<TcpLink>(port)); }

ScriptedViewer ScriptedViewer::overChannel(std::shared_ptr<VarnoxRudpChannel> channel) {
  return ScriptedViewer(std::make_unique<ChannelLink>(std::move(channel)));
}

void ScriptedViewer::sendRaw(ByteView bytes) { link_->sendRaw(bytes); }
void ScriptedViewer::sendFrame(ByteView body) { link_->sendFrame(body); }
void ScriptedViewer::sendJson(const nlohmann::json& message) { sendFrame(bytesOf(message)); }
std::optional<Bytes> ScriptedViewer::readFrame(std::chrono::milliseconds timeout) { return link_->readFrame(timeout); }
bool ScriptedViewer::closedWithoutReply(std::chrono::milliseconds timeout) {
  return link_->closedWithoutReply(timeout);
}
bool ScriptedViewer::closedWithin(std::chrono::milliseconds timeout) { return link_->closedWithin(timeout); }
void ScriptedViewer::close() { link_->close(); }

std::optional<nlohmann::json> ScriptedViewer::readJson(std::chrono::milliseconds timeout) {
  std::optional<Bytes> frame = readFrame(timeout);
  if (!frame) return std::nullopt;
  return parseJsonText(std::string_view(reinterpret_cast<const char*>(frame->data()), frame->size()));
}

// The private half of this X25519 key is thrown away, so the hello alone cannot complete a
// pairing; pair puts its own key in its place.
nlohmann::json ScriptedViewer::pairHello(const Identity& identity) {
  return {{"type", "pair_hello"},
          {"client_id", identity.clientId},
          {"client_name", "Scripted Viewer"},
          {"client_ed25519_pub", base64Encode(identity.key.publicKeyRaw())},
          {"client_x25519_pub", base64Encode(platform::X25519PrivateKey::generate().publicKeyRaw())}};
}

// How far the exchange got shows in the returned fields: neither is set when the host sent
// nothing, only the result when it answered without a challenge, and only the challenge when the
// exchange broke off after it.
ScriptedViewer::Pairing ScriptedViewer::pair(const Identity& identity, const std::string& pin) {
  Pairing pairing;
  const platform::X25519PrivateKey mine = platform::X25519PrivateKey::generate();
  nlohmann::json hello = pairHello(identity);
  hello["client_x25519_pub"] = base64Encode(mine.publicKeyRaw());
  sendJson(hello);
  std::optional<nlohmann::json> first = readJson();
  if (!first) return pairing;
  if (first->value("type", "") != "pair_challenge") {
    pairing.result = first;
    return pairing;
  }
  pairing.challenge = first;
  std::optional<Bytes> serverX = base64Field(*first, "server_x25519_pub");
  std::optional<Bytes> serverEd = base64Field(*first, "server_ed25519_pub");
  if (!serverX || !serverEd) return pairing;
  const platform::Key32 secret = mine.sharedSecret(*serverX);
  // The proof covers the shared secret, the PIN and the public keys of both sides, so a wrong PIN
  // or an exchanged key gives a different proof.
  const auto proof =
      VarnoxCrypto::computePairProof(VarnoxCrypto::labels::pairViewerToHost, secret, pin, mine.publicKeyRaw(), *serverX,
                                     *serverEd, identity.key.publicKeyRaw());
  sendJson({{"type", "pair_confirm"}, {"client_proof", base64Encode(proof)}});
  pairing.result = readJson();
  return pairing;
}

ScriptedViewer::Authentication ScriptedViewer::authenticate(const Identity& identity) {
  return runAuthentication(identity, false);
}

ScriptedViewer::Authentication ScriptedViewer::authenticateWithBadSignature(const Identity& identity) {
  return runAuthentication(identity, true);
}

// Both variants run the same exchange and differ only in the transcript that is signed. The
// session id and UDP port are stored as soon as the challenge is read, but keys and ciphers only
// after the host accepts, so a failed run can leave a new id beside the earlier ciphers.
ScriptedViewer::Authentication ScriptedViewer::runAuthentication(const Identity& identity, bool corruptSignature) {
  Authentication outcome;
  const platform::X25519PrivateKey mine = platform::X25519PrivateKey::generate();
  const Bytes nonce = VarnoxCrypto::randomBytes(16);
  sendJson({{"type", "auth_hello"},
            {"protocol_version", 1},
            {"client_id", identity.clientId},
            {"client_x25519_pub", base64Encode(mine.publicKeyRaw())},
            {"client_nonce", base64Encode(nonce)}});
  std::optional<nlohmann::json> first = readJson();
  if (!first || first->value("type", "") != "auth_challenge") {
    outcome.answer = first;
    return outcome;
  }
  outcome.challenge = first;
  std::optional<Bytes> serverX = base64Field(*first, "server_x25519_pub");
  std::optional<Bytes> serverNonce = base64Field(*first, "server_nonce");
  // Looking up a missing session_id inserts a null, which is no unsigned number, so that case
  // stops here too. The challenge in the outcome was copied before and stays as received.
  if (!serverX || !serverNonce || !(*first)["session_id"].is_number_unsigned()) return outcome;
  sessionId_ = (*first)["session_id"].get<std::uint64_t>();
  udpPort_ = (*first).value("udp_port", std::uint16_t{0});
  // Joins both temporary keys, both nonces and the session id. The host's signature is checked
  // against it, the viewer signs it, and the session keys are derived from it.
  Bytes transcript = VarnoxCrypto::authTranscript(mine.publicKeyRaw(), *serverX, nonce, *serverNonce, sessionId_);
  // As a real viewer does, with the key the challenge names.
  std::optional<Bytes> serverEd = base64Field(*first, "server_ed25519_pub");
  std::optional<Bytes> serverSig = base64Field(*first, "server_sig");
  // The verdict is only recorded and the exchange goes on, so a test can judge the signature and
  // the host's answer separately. A key or signature that makes the check throw counts as invalid.
  try {
    outcome.hostSignatureValid =
        serverEd && serverSig && serverEd->size() == 32 &&
        platform::Ed25519PublicKey::fromRaw(*serverEd).isValidSignature(*serverSig, transcript);
  } catch (const std::exception&) {
    outcome.hostSignatureValid = false;
  }
  // Flipped only after the host's signature was checked. The viewer's signature is then well
  // formed but covers other bytes than the host expects.
  if (corruptSignature) transcript[0] ^= 1;
  sendJson({{"type", "auth_verify"}, {"client_sig", base64Encode(identity.key.sign(transcript))}});
  outcome.answer = readJson();
  if (outcome.ok()) {
    // The same flip restores the byte, as in 0x5A to 0x5B and back to 0x5A. It matters only if the
    // host accepted the bad signature; the keys then still come from the true transcript.
    if (corruptSignature) transcript[0] ^= 1;
    keys_ = VarnoxCrypto::deriveSessionKeys(mine, *serverX, transcript);
    // Each direction has its own key: the viewer encrypts with the client-to-server one and
    // decrypts with the other.
    tx_.emplace(keys_->c2sCtrl);
    rx_.emplace(keys_->s2cCtrl);
  }
  return outcome;
}

void ScriptedViewer::sendSealed(const nlohmann::json& message) { sendFrame(tx_->encrypt(bytesOf(message))); }

std::optional<nlohmann::json> ScriptedViewer::readSealed(std::chrono::milliseconds timeout) {
  std::optional<Bytes> frame = readFrame(timeout);
  if (!frame) return std::nullopt;
  Bytes plain = rx_->decrypt(*frame);
  return parseJsonText(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

// Messages of other types that arrive first are decrypted and dropped, so a later call cannot find
// them. Wait for messages in the order the host sends them.
std::optional<nlohmann::json> ScriptedViewer::readSealedOfType(const std::string& type,
                                                               std::chrono::milliseconds timeout) {
  // One deadline for all the messages, so a steady flow of other types cannot keep the call
  // waiting.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<nlohmann::json> message = readSealed(left);
    if (!message) return std::nullopt;
    if (message->value("type", "") == type) return message;
  }
}

// Zero until an authentication has succeeded, as there is no receiving cipher before that.
std::uint64_t ScriptedViewer::receivedCounter() const { return rx_ ? rx_->counter() : 0; }

}  // namespace varnox::test
