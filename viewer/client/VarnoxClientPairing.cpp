// Pairing with a host by its PIN, on a connection and a queue of its own.
#include "core/codec/Base64.hpp"
#include "core/codec/Date.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/codec/Uuid.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "core/store/KeychainStore.hpp"
#include "viewer/client/VarnoxClient.hpp"
#include "viewer/client/VarnoxClientError.hpp"

namespace varnox {
namespace {

using platform::Outcome;

// The same value stands in VarnoxClientMedia.cpp, where startUdp uses it for port 0; the two have
// to change together.
constexpr std::uint16_t defaultMediaPort = 48111;
constexpr std::size_t ed25519KeyLength = 32;

// One pairing attempt: hello, challenge, confirm, result; each reply checked
// before the next message leaves. The connection is closed whatever happens.
class Pairing : public std::enable_shared_from_this<Pairing> {
 public:
  // Everything is taken by value because the attempt runs on after pair() has returned and the
  // caller's strings may be gone.
  Pairing(std::string host, std::uint16_t port, std::string pin, std::optional<std::string> expectedKey,
          std::string clientName, std::function<void(Outcome<HostProfile>)> completion, PairingEnvironment environment)
      : queue_(std::make_shared<platform::DispatchQueue>("app.varnox.pairing")),
        host_(std::move(host)),
        port_(port),
        pin_(std::move(pin)),
        expectedKey_(std::move(expectedKey)),
        clientName_(std::move(clientName)),
        completion_(std::move(completion)),
        env_(std::move(environment)) {}

  // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
  // the object. The queued closure then holds that ownership.
  void start() {
    queue_->async([self = shared_from_this()] { self->connect(); });
  }

 private:
  // The identity and the key pair are made before the host is dialled, so a failure here ends the
  // attempt without a connection. Every later step dereferences both without a check.
  void connect() {
    try {
      identity_.emplace(env_.identity ? env_.identity() : KeychainStore::shared().loadOrCreateClientIdentity());
      // A fresh key pair for each attempt, so the shared secret, and with it both proofs, differ
      // from one attempt to the next.
      x25519_.emplace(platform::X25519PrivateKey::generate());
    } catch (...) {
      return finish(Outcome<HostProfile>::failure(std::current_exception()));
    }
    attempt_ = VarnoxClient::openTcp(host_, port_, *queue_, env_.tunables.directConnectTimeout,
                                     [self = shared_from_this()](Outcome<VarnoxClient::TcpHandle> opened) {
                                       if (!opened.ok())
                                         return self->finish(Outcome<HostProfile>::failure(opened.error()));
                                       self->connection_ = std::move(opened.get());
                                       self->sendHello();
                                     });
  }

  // Runs one step; what it throws ends the attempt.
  template <typename Step>
  void guarded(Step&& step) {
    // The steps run inside completion callbacks and report a refusal by throwing; without this
    // catch the exception would leave the callback and completion_ would never hear of it. If the
    // throw comes after finish() has already run, the second finish() finds completion_ empty and
    // does nothing.
    try {
      step();
    } catch (...) {
      finish(Outcome<HostProfile>::failure(std::current_exception()));
    }
  }

  // The next step starts only after the write succeeded. The steps capture a bare this, which
  // stays valid because the callback holding them also holds self.
  void send(const nlohmann::json& message, std::function<void()> next) {
    VarnoxClient::writePlainJson(connection_, *queue_, message, env_.tunables.handshakeIoTimeout,
                                 [self = shared_from_this(), next = std::move(next)](Outcome<std::monostate> sent) {
                                   if (!sent.ok()) return self->finish(Outcome<HostProfile>::failure(sent.error()));
                                   self->guarded(next);
                                 });
  }

  // The reply lives only as long as this callback, so a step must copy what it needs later, as
  // challengeReceived does with the host's name and keys.
  void receive(std::function<void(const nlohmann::json&)> next) {
    VarnoxClient::readPlainJson(connection_, *queue_, env_.tunables.handshakeIoTimeout,
                                env_.tunables.minimumReceiveTimeout,
                                [self = shared_from_this(), next = std::move(next)](Outcome<nlohmann::json> reply) {
                                  if (!reply.ok()) return self->finish(Outcome<HostProfile>::failure(reply.error()));
                                  self->guarded([&] { next(reply.get()); });
                                });
  }

  void sendHello() {
    const platform::Key32 ownEd25519 = identity_->signingKey.publicKeyRaw();
    send({{"type", "pair_hello"},
          {"client_name", clientName_},
          {"client_id", identity_->clientId},
          {"client_ed25519_pub", base64Encode(ownEd25519)},
          {"client_x25519_pub", base64Encode(x25519_->publicKeyRaw())}},
         [this] { receive([this](const nlohmann::json& reply) { challengeReceived(reply); }); });
  }

  void challengeReceived(const nlohmann::json& reply) {
    const LooseJsonReader challenge(reply);
    const std::optional<std::string> type = challenge.get<std::string>("type");
    const std::optional<std::string> hostName = challenge.get<std::string>("host_name");
    const std::optional<std::string> serverEd25519 = challenge.get<std::string>("server_ed25519_pub");
    const std::optional<std::string> serverX25519 = challenge.get<std::string>("server_x25519_pub");
    // A missing field and text that does not decode both end as an empty optional, so the one
    // check below covers them.
    std::optional<Bytes> edKey = serverEd25519 ? base64Decode(*serverEd25519) : std::nullopt;
    std::optional<Bytes> xKey = serverX25519 ? base64Decode(*serverX25519) : std::nullopt;
    // A host key of another length would be saved and then fail every later
    // handshake; it is refused here like any other unusable challenge.
    if (type != "pair_challenge" || !hostName || !edKey || !xKey || edKey->size() != ed25519KeyLength)
      throw VarnoxClientError::pairingRejected(challenge.get<std::string>("error"));
    // The key of a pairing link is compared as text, before any proof exists.
    if (expectedKey_ && !expectedKey_->empty() && *expectedKey_ != *serverEd25519)
      throw VarnoxCryptoError::pairingProofMismatch();
    // These members must be filled before proofFor is called, as it reads the host's keys and the
    // shared secret from them. The key is kept both as text, which goes into the profile
    // unchanged, and as bytes, which the proof and the fingerprint need.
    hostName_ = *hostName;
    serverEd25519Text_ = *serverEd25519;
    serverEd25519_ = std::move(*edKey);
    serverX25519_ = std::move(*xKey);
    const platform::Key32 secret = x25519_->sharedSecret(serverX25519_);
    sharedSecret_.assign(secret.begin(), secret.end());
    const platform::HmacSha256Tag proof = proofFor(VarnoxCrypto::labels::pairViewerToHost);
    send({{"type", "pair_confirm"}, {"client_proof", base64Encode(proof)}},
         [this] { receive([this](const nlohmann::json& answer) { resultReceived(answer); }); });
  }

  // Both directions use the same secret, PIN and four public keys; only the tag differs, so the
  // viewer's own proof sent back by a host does not pass as the host's. Valid only after
  // challengeReceived has stored the host's keys.
  platform::HmacSha256Tag proofFor(std::string_view directionTag) const {
    const platform::Key32 clientX25519 = x25519_->publicKeyRaw();
    const platform::Key32 clientEd25519 = identity_->signingKey.publicKeyRaw();
    return VarnoxCrypto::computePairProof(directionTag, sharedSecret_, pin_, clientX25519, serverX25519_,
                                          serverEd25519_, clientEd25519);
  }

  void resultReceived(const nlohmann::json& reply) {
    const LooseJsonReader result(reply);
    // An empty optional is unequal to any value, so a reply without a type or without ok is
    // refused just like one with ok set to false.
    if (result.get<std::string>("type") != "pair_result" || result.get<bool>("ok") != true)
      throw VarnoxClientError::pairingConfirmationFailed(result.get<std::string>("error"));
    const std::optional<std::string> proofText = result.get<std::string>("server_proof");
    const std::optional<Bytes> proof = proofText ? base64Decode(*proofText) : std::nullopt;
    const platform::HmacSha256Tag expected = proofFor(VarnoxCrypto::labels::pairHostToViewer);
    // No profile is built before this check: the host has to show that it knows the PIN and holds
    // the keys it announced. The comparison takes constant time so that its duration does not tell
    // how many bytes matched.
    if (!proof || !VarnoxCrypto::constantTimeEqual(*proof, expected)) throw VarnoxCryptoError::pairingProofMismatch();
    HostProfile profile;
    // Pairing again with the same host gives a profile with another id; nothing here looks for an
    // earlier one.
    profile.id = Uuid::random();
    profile.name = hostName_;
    profile.address = host_;
    profile.tcpPort = port_;
    // Port 0 is no media port: the default stands in for it as for a missing one.
    const std::optional<std::uint16_t> udpPort = result.get<std::uint16_t>("udp_port");
    profile.udpPort = udpPort && *udpPort != 0 ? *udpPort : defaultMediaPort;
    profile.serverEd25519PubB64 = serverEd25519Text_;
    profile.fingerprint = VarnoxCrypto::fingerprintShort(serverEd25519_);
    profile.lastConnectedAt = Date::now();
    finish(Outcome<HostProfile>::success(std::move(profile)));
  }

  void finish(Outcome<HostProfile> outcome) {
    // An empty completion_ marks the attempt as over: the first outcome wins, and a callback that
    // arrives late, such as one from an operation cut short by the cancel below, is ignored.
    if (!completion_) return;
    if (connection_) connection_->cancel();
    connection_.reset();
    attempt_.reset();
    // Emptied before the call, so that a finish() reached from within the completion returns at
    // once.
    auto completion = std::exchange(completion_, nullptr);
    completion(std::move(outcome));
  }

  // Shared so that it outlives the object while its last completion runs.
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::string host_;
  std::uint16_t port_;
  // Not sent in any message; it enters the exchange only through the proofs.
  std::string pin_;
  // When absent or empty, the comparison in challengeReceived is skipped and the host's key is
  // vouched for by its proof alone.
  std::optional<std::string> expectedKey_;
  std::string clientName_;
  std::function<void(Outcome<HostProfile>)> completion_;
  PairingEnvironment env_;

  std::optional<ClientIdentity> identity_;
  std::optional<platform::X25519PrivateKey> x25519_;
  std::optional<platform::TcpConnection::ConnectAttempt> attempt_;
  VarnoxClient::TcpHandle connection_;
  std::string hostName_;
  std::string serverEd25519Text_;
  Bytes serverEd25519_;
  Bytes serverX25519_;
  Bytes sharedSecret_;
};

}  // namespace

void VarnoxClient::pair(const std::string& host, std::uint16_t port, const std::string& pin,
                        const std::optional<std::string>& expectedServerPubB64, const std::string& clientName,
                        std::function<void(Outcome<HostProfile>)> completion, PairingEnvironment environment) {
  // Nobody keeps a handle to the attempt: the queued start and then each pending callback own it,
  // and it goes away with the last of them. The outcome reaches the caller only through
  // completion.
  std::make_shared<Pairing>(host, port, pin, expectedServerPubB64, clientName, std::move(completion),
                            std::move(environment))
      ->start();
}

}  // namespace varnox
