// One session attempt: the road to the host, the signed handshake, the keys,
// and the start of media, control reading and the stream.
#include <boost/asio/post.hpp>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "transport/VarnoxUdpBroker.hpp"
#include "viewer/client/VarnoxClientError.hpp"
#include "viewer/client/VarnoxClientInternals.hpp"

namespace varnox {
namespace {

using platform::Outcome;

constexpr int protocolVersion = 1;
// The last resort, when neither the challenge nor the host profile names a port.
constexpr std::uint16_t defaultMediaPort = 48111;
constexpr std::size_t clientNonceLength = 16;

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An address of nothing but white space counts as none, which sends the attempt straight to the
// choice of road without a TCP try.
bool hasAddress(const std::string& address) {
  for (char c : address)
    if (!isWhiteSpace(c)) return true;
  return false;
}

// The media port a challenge announces, when it is a usable port number:
// out of range, fractional or 0 counts as none.
std::optional<std::uint16_t> announcedPort(const LooseJsonReader& challenge) {
  std::optional<std::uint16_t> port = challenge.get<std::uint16_t>("udp_port");
  // An empty optional does not equal 0, so a missing port falls through and is returned as none as
  // well.
  if (port == 0) return std::nullopt;
  return port;
}

// A field that is missing, is not a string or is not base64 fails like a bad signature, so the
// step that reads the challenge ends the attempt.
Bytes decodedField(const LooseJsonReader& challenge, std::string_view key) {
  std::optional<std::string> text = challenge.get<std::string>(key);
  std::optional<Bytes> bytes = text ? base64Decode(*text) : std::nullopt;
  if (!bytes) throw VarnoxCryptoError::invalidSignature();
  return std::move(*bytes);
}

// How the handshake's plain messages travel: plain frames on the TCP
// connection, or frames of the reliable channel. Completions run on the
// client's network queue.
class HandshakeLink {
 public:
  virtual ~HandshakeLink() = default;
  virtual void send(const nlohmann::json& message, std::function<void(Outcome<std::monostate>)> done) = 0;
  virtual void receive(std::function<void(Outcome<nlohmann::json>)> done) = 0;
};

// The queue is held by reference, so the link may be used only while the client lives. The attempt
// sees to that by calling it from within step(), which holds the client.
class TcpHandshakeLink final : public HandshakeLink {
 public:
  TcpHandshakeLink(VarnoxClient::TcpHandle connection, const platform::DispatchQueue& queue,
                   const ClientTunables& tunables)
      : connection_(std::move(connection)), queue_(queue), tunables_(tunables) {}

  void send(const nlohmann::json& message, std::function<void(Outcome<std::monostate>)> done) override {
    VarnoxClient::writePlainJson(connection_, queue_, message, tunables_.handshakeIoTimeout, std::move(done));
  }
  void receive(std::function<void(Outcome<nlohmann::json>)> done) override {
    VarnoxClient::readPlainJson(connection_, queue_, tunables_.handshakeIoTimeout, tunables_.minimumReceiveTimeout,
                                std::move(done));
  }

 private:
  VarnoxClient::TcpHandle connection_;
  const platform::DispatchQueue& queue_;
  const ClientTunables tunables_;
};

class ChannelHandshakeLink final : public HandshakeLink {
 public:
  ChannelHandshakeLink(std::shared_ptr<ClientChannel> channel, platform::DispatchQueue::Executor queue,
                       VarnoxClient::Duration readTimeout)
      : channel_(std::move(channel)), queue_(std::move(queue)), readTimeout_(readTimeout) {}

  // The channel takes the frame; there is no write time-out on this road.
  void send(const nlohmann::json& message, std::function<void(Outcome<std::monostate>)> done) override {
    std::optional<std::string> text = dumpJsonText(message);
    if (!text) {
      // The failure is posted, not called directly, so the completion never runs inside send() and
      // callers see the same order as on success.
      boost::asio::post(queue_, [done = std::move(done)] {
        done(Outcome<std::monostate>::failure(std::make_exception_ptr(JsonTextError())));
      });
      return;
    }
    const ByteView bytes = asBytes(*text);
    // The frame goes out unsealed, since the keys do not exist before the handshake ends. The
    // success posted below means that the channel was handed the frame, not that the host has it.
    channel_->sendFrame(Bytes(bytes.begin(), bytes.end()));
    boost::asio::post(queue_, [done = std::move(done)] { done(Outcome<std::monostate>::success({})); });
  }

  void receive(std::function<void(Outcome<nlohmann::json>)> done) override {
    // The channel wants seconds as a double: a time-out of 1500 ms becomes 1.5.
    const double seconds = std::chrono::duration<double>(readTimeout_).count();
    channel_->readNextFrame(seconds, [queue = queue_, done = std::move(done)](Outcome<Bytes> frame) mutable {
      // Whatever thread the channel calls back on, the frame is parsed and told on the network
      // queue.
      boost::asio::post(queue, [frame = std::move(frame), done = std::move(done)]() mutable {
        if (!frame.ok()) return done(Outcome<nlohmann::json>::failure(frame.error()));
        const Bytes& bytes = frame.get();
        std::optional<nlohmann::json> value =
            parseJsonText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!value) return done(Outcome<nlohmann::json>::failure(std::make_exception_ptr(JsonTextError())));
        // Valid JSON that is not an object, such as an array, gets a cryptographic error, which
        // isFinalEstablishmentError() counts as final. Text that does not parse at all gets a
        // JsonTextError, which it does not.
        if (!value->is_object())
          return done(Outcome<nlohmann::json>::failure(std::make_exception_ptr(VarnoxCryptoError::invalidLength())));
        done(Outcome<nlohmann::json>::success(std::move(*value)));
      });
    });
  }

 private:
  std::shared_ptr<ClientChannel> channel_;
  platform::DispatchQueue::Executor queue_;
  VarnoxClient::Duration readTimeout_;
};

}  // namespace

// Walks one attempt from start() to startSession(): try TCP, choose the road, install the
// connection or channel in the client, then exchange hello, challenge, verify and ok, derive the
// keys and start the media. Nothing stores the object; the callback of the pending step keeps it
// alive, and it goes away when no callback is left. Each step first checks that the attempt is
// still the client's current one, and a throw inside a step fails the attempt.
class VarnoxClient::Establishment : public std::enable_shared_from_this<Establishment> {
 public:
  Establishment(const std::shared_ptr<VarnoxClient>& client, HostProfile host, InitialStreamRequest request,
                std::uint64_t generation, std::shared_ptr<AttemptTask> task)
      : client_(client),
        netExecutor_(client->netQueue_.executor()),
        tunables_(client->tunables_),
        host_(std::move(host)),
        request_(std::move(request)),
        generation_(generation),
        task_(std::move(task)) {}

  // Network queue, as every step below.
  void start() {
    // The attempt owns the task, so the task may hold it only weakly; a strong pointer would make
    // a cycle.
    task_->setCanceller([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->abandon();
    });
    auto client = current();
    if (!client) return abandon();
    try {
      // Everything that can fail locally comes before the first connection, so an unusable
      // identity or pinned key fails without touching the network.
      identity_.emplace(client->env_.identity());
      std::optional<Bytes> pinned = base64Decode(host_.serverEd25519PubB64);
      if (!pinned) throw VarnoxCryptoError::invalidBase64();
      pinnedKey_ = std::move(*pinned);
      x25519_.emplace(platform::X25519PrivateKey::generate());
      clientNonce_ = VarnoxCrypto::randomBytes(clientNonceLength);
    } catch (...) {
      return fail(std::current_exception());
    }
    if (!hasAddress(host_.address)) return chooseRoad();
    // A direct try that has the cloud to fall back on gets a time-out of its own.
    const Duration timeout =
        host_.cloudDeviceId ? tunables_.directConnectTimeoutBeforeCloud : tunables_.directConnectTimeout;
    // The handle is kept so that abandon() can drop the try while it is still running.
    connecting_ = VarnoxClient::openTcp(
        host_.address, host_.tcpPort, client->netQueue_, timeout,
        [self = shared_from_this()](Outcome<TcpHandle> opened) { self->tcpOpened(std::move(opened)); });
  }

  // Stops what the attempt made and has not handed to the client.
  void abandon() {
    connecting_.reset();
    if (cloudAttempt_) cloudAttempt_->cancel();
    cloudAttempt_.reset();
    // Once installed, the connection or channel belongs to the client, and the attempt may only
    // let go of its reference. Before that nobody else would close it.
    if (!installed_) {
      if (connection_) connection_->cancel();
      if (channel_) channel_->close();
    }
    connection_.reset();
    channel_.reset();
    link_.reset();
  }

 private:
  // The client, while the attempt is current.
  std::shared_ptr<VarnoxClient> current() const {
    auto client = client_.lock();
    // Generation and task are checked together, so an attempt that has been superseded stops at
    // its next step.
    if (!client || !client->isCurrent(generation_, task_.get())) return nullptr;
    return client;
  }

  void fail(const std::exception_ptr& error) {
    auto client = client_.lock();
    if (client) client->establishmentFailed(error, generation_, task_.get());
    abandon();
  }

  // Runs one step while the attempt is current; a throw is the attempt's failure.
  template <typename Step>
  void step(Step&& body) {
    auto client = current();
    if (!client) return abandon();
    try {
      // The client is held for the whole step, so the body may use the reference freely but must
      // not keep it for later callbacks.
      body(*client);
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // Makes a completion out of the next step. It holds the attempt strongly, which is why the steps
  // passed in may capture a bare this. The outcome is opened inside step(), so anything thrown
  // there becomes the attempt's failure.
  template <typename T, typename Next>
  auto then(Next next) {
    return [self = shared_from_this(), next = std::move(next)](Outcome<T> outcome) mutable {
      self->step([&](VarnoxClient& client) { next(client, outcome.get()); });
    };
  }

  void tcpOpened(Outcome<TcpHandle> opened) {
    connecting_.reset();
    if (!opened.ok()) {
      // A host that the cloud also reaches is tried there without a word.
      if (host_.cloudDeviceId) return step([&](VarnoxClient&) { chooseRoad(); });
      return fail(opened.error());
    }
    connection_ = std::move(opened.get());
    step([&](VarnoxClient&) { chooseRoad(); });
  }

  // Called while the attempt is current.
  void chooseRoad() {
    // An open TCP connection always wins; the cloud is the road for a host without an address or
    // one whose direct try failed.
    if (connection_) return installDirect();
    auto client = client_.lock();
    // The cloud road needs both a device id in the profile and a connector in the environment.
    // With either missing the attempt fails with code -1, which is not a final error.
    if (host_.cloudDeviceId && client && client->env_.cloud) return startCloudRoad(*client);
    fail(std::make_exception_ptr(VarnoxClientError::noReachableHostAddress()));
  }

  void installDirect() {
    step([&](VarnoxClient& client) {
      client.stats_.transportTier = VarnoxUdpBroker::isPrivateLanIPv4(host_.address) ? "LAN" : "Direct";
      // The client is left with one road only. sendCiphertextOnNetQueue() prefers a channel when
      // there is one, so a channel left from an earlier session would swallow the frames meant for
      // this connection.
      client.tcpConn_ = connection_;
      {
        std::lock_guard lock(client.stateLock_);
        client.rudpChannel_.reset();
      }
      // Set before the hello goes out: a failure from here on must not close what the client now
      // owns.
      installed_ = true;
      link_ = std::make_unique<TcpHandshakeLink>(connection_, client.netQueue_, tunables_);
      sendHello();
    });
  }

  void startCloudRoad(VarnoxClient& client) {
    client.notifyPhase(ConnectionPhase::connecting("Brokering P2P / Relay to " + host_.name + "\u2026"));
    // The connector may call back on the main thread, or at once from within connect() when the
    // bind fails. Posting to the network queue covers both and makes sure that cloudAttempt_ is
    // assigned before channelReady() resets it.
    cloudAttempt_ = client.env_.cloud->connect(
        host_, [self = shared_from_this(), queue = netExecutor_](Outcome<std::shared_ptr<ClientChannel>> made) {
          boost::asio::post(queue, [self, made = std::move(made)]() mutable { self->channelReady(std::move(made)); });
        });
  }

  void channelReady(Outcome<std::shared_ptr<ClientChannel>> made) {
    cloudAttempt_.reset();
    if (!made.ok()) return fail(made.error());
    // Stored before the step, so that when the attempt is no longer current, abandon() finds the
    // channel and closes it.
    channel_ = std::move(made.get());
    step([&](VarnoxClient& client) {
      std::weak_ptr<VarnoxClient> weakClient = client.weak_from_this();
      std::weak_ptr<ClientChannel> weakChannel = channel_;
      // The channel keeps these handlers, so they hold it and the client weakly. Datagrams are
      // handled directly on the channel's calling thread, while a close moves to the network
      // queue, where the client's connection state is handled.
      channel_->setHandlers(
          [weakClient](ByteView datagram) {
            if (auto owner = weakClient.lock()) owner->handleIncomingUdpDatagram(datagram);
          },
          [weakClient, weakChannel] {
            auto owner = weakClient.lock();
            if (!owner) return;
            owner->netQueue_.async([weakClient, weakChannel] {
              auto self = weakClient.lock();
              auto channel = weakChannel.lock();
              if (self && channel) self->handleChannelClosed(channel);
            });
          });
      client.stats_.transportTier = channel_->tier();
      // The counterpart of the direct road: the TCP connection is cleared, which also ends a
      // control read loop still waiting on it.
      client.tcpConn_.reset();
      {
        std::lock_guard lock(client.stateLock_);
        client.rudpChannel_ = channel_;
      }
      installed_ = true;
      link_ = std::make_unique<ChannelHandshakeLink>(channel_, netExecutor_, tunables_.channelHandshakeReadTimeout);
      sendHello();
    });
  }

  void sendHello() {
    const platform::Key32 ownPublic = x25519_->publicKeyRaw();
    clientX25519Pub_.assign(ownPublic.begin(), ownPublic.end());
    // The reply is awaited only after the hello has been sent. The key and the nonce stay in
    // members because the transcript needs the same bytes again.
    link_->send({{"type", "auth_hello"},
                 {"protocol_version", protocolVersion},
                 {"client_id", identity_->clientId},
                 {"client_x25519_pub", base64Encode(clientX25519Pub_)},
                 {"client_nonce", base64Encode(clientNonce_)}},
                then<std::monostate>([this](VarnoxClient&, std::monostate) {
                  link_->receive(then<nlohmann::json>(
                      [this](VarnoxClient&, const nlohmann::json& reply) { challengeReceived(reply); }));
                }));
  }

  void challengeReceived(const nlohmann::json& reply) {
    const LooseJsonReader challenge(reply);
    const std::optional<std::string> type = challenge.get<std::string>("type");
    if (type == "auth_error") throw VarnoxClientError::authenticationRejected(challenge.get<std::string>("message"));
    // Any other type counts as a failed check, not as a message to skip; the handshake has no room
    // for unrelated messages.
    if (type != "auth_challenge") throw VarnoxCryptoError::invalidSignature();
    const Bytes serverEd25519 = decodedField(challenge, "server_ed25519_pub");
    serverX25519_ = decodedField(challenge, "server_x25519_pub");
    const Bytes serverNonce = decodedField(challenge, "server_nonce");
    const Bytes serverSignature = decodedField(challenge, "server_sig");
    // An integer of exactly this value: a double would lose the low bits of a
    // large identifier and with them the signature.
    const std::optional<std::uint64_t> sessionId = challenge.get<std::uint64_t>("session_id");
    if (!sessionId) throw VarnoxCryptoError::invalidSignature();
    // The key has to be the pinned one before its signature means anything: any key pair can
    // produce a signature that verifies under its own public key.
    if (!VarnoxCrypto::constantTimeEqual(serverEd25519, pinnedKey_)) throw VarnoxCryptoError::invalidSignature();
    sessionId_ = *sessionId;
    // The challenge's port comes first, then the profile's, then the default. With 0 in the
    // challenge and 50000 in the profile the result is 50000; with 0 in both it is 48111.
    mediaPort_ = announcedPort(challenge).value_or(host_.udpPort == 0 ? defaultMediaPort : host_.udpPort);
    // Both public keys, both nonces and the session id go in, which ties the signatures to this
    // one exchange. The same bytes are checked against the host's signature, signed by the client
    // and used to derive the keys, so they must not change in between.
    transcript_ = VarnoxCrypto::authTranscript(clientX25519Pub_, serverX25519_, clientNonce_, serverNonce, sessionId_);
    const platform::Ed25519PublicKey serverKey = platform::Ed25519PublicKey::fromRaw(serverEd25519);
    if (!serverKey.isValidSignature(serverSignature, transcript_)) throw VarnoxCryptoError::invalidSignature();
    // The client signs only after the host's signature has held, so a host that fails the check
    // gets no signature from it.
    const platform::Ed25519Signature signature = identity_->signingKey.sign(transcript_);
    link_->send({{"type", "auth_verify"}, {"client_sig", base64Encode(signature)}},
                then<std::monostate>([this](VarnoxClient&, std::monostate) {
                  link_->receive(then<nlohmann::json>(
                      [this](VarnoxClient& client, const nlohmann::json& answer) { okReceived(client, answer); }));
                }));
  }

  void okReceived(VarnoxClient& client, const nlohmann::json& reply) {
    const LooseJsonReader ok(reply);
    // Every reply other than auth_ok is a failed authentication, with the host's own text if it
    // sent one. Its code 4 is final, so the attempt is not repeated.
    if (ok.get<std::string>("type") != "auth_ok") throw VarnoxClientError::authFailed(ok.get<std::string>("message"));
    const SessionKeys keys = VarnoxCrypto::deriveSessionKeys(*x25519_, serverX25519_, transcript_);
    // The client sends with the c2s key and receives with the s2c key. Both ciphers are in place
    // before startSession() sends the first sealed message or starts reading.
    client.txCtrl_.emplace(keys.c2sCtrl);
    client.rxCtrl_.emplace(keys.s2cCtrl);
    // A new session starts with a fresh pong time, no counted reconnects and an empty window, so
    // nothing measured in the previous session carries over.
    client.lastPongTime_ = client.mediaClock_.now();
    client.reconnectAttempts_ = 0;
    client.rttWindowMs_.clear();
    // The datagram cipher lives on the UDP queue; the attempt goes on back on the network queue.
    client.udpQueue_.async([self = shared_from_this(), keys] {
      // Currency is checked again on this queue, so a superseded attempt cannot put its keys over
      // those of a newer one. The post below follows in any case, and its step() then does the
      // clean-up.
      if (auto owner = self->current()) owner->installMediaKeysOnUdpQueue(self->sessionId_, keys);
      boost::asio::post(self->netExecutor_,
                        [self] { self->step([&](VarnoxClient& back) { self->startSession(back); }); });
    });
  }

  void startSession(VarnoxClient& client) {
    if (channel_) {
      std::weak_ptr<VarnoxClient> weakClient = client.weak_from_this();
      std::weak_ptr<ClientChannel> weakChannel = channel_;
      // Set only now because the handshake took its replies through readNextFrame(). From here on,
      // frames are sealed and go to openChannelControlFrame().
      channel_->setControlFrameHandler([weakClient, weakChannel](Bytes frame) {
        auto owner = weakClient.lock();
        if (!owner) return;
        owner->netQueue_.async([weakClient, weakChannel, frame = std::move(frame)] {
          auto self = weakClient.lock();
          auto channel = weakChannel.lock();
          if (self && channel) self->openChannelControlFrame(channel, frame);
        });
      });
      // The channel carries datagrams as well, so an empty bind packet is enough. Only the TCP
      // road opens UDP to the media port chosen in the challenge.
      client.sendUdpPacket(UdpKind::udpBind, {});
    } else {
      client.startUdp(host_.address, mediaPort_, generation_);
      // The loop must not start earlier: it reads the same stream as the handshake and would take
      // the plain replies for sealed frames.
      client.startControlReadLoop(connection_);
    }
    client.startKeepaliveAndFeedbackTimers(generation_);
    // Queued, so the first statistics follow after this step has announced the connected phase.
    // The generation is checked again because the session may have been replaced by then.
    client.netQueue_.async([weak = client.weak_from_this(), generation = generation_] {
      auto self = weak.lock();
      if (self && self->isCurrent(generation)) self->notifyStats();
    });
    // Goes out after the transport is set up, and as the first control message that this step
    // itself sends.
    client.sendStartSessionOnNetQueue(request_);
    client.notifyPhase(ConnectionPhase::connected());
    // Done: what the attempt made belongs to the client now.
    task_->setCanceller(nullptr);
    connection_.reset();
    channel_.reset();
    link_.reset();
  }

  std::weak_ptr<VarnoxClient> client_;
  platform::DispatchQueue::Executor netExecutor_;
  const ClientTunables tunables_;
  HostProfile host_;
  InitialStreamRequest request_;
  std::uint64_t generation_;
  std::shared_ptr<AttemptTask> task_;

  std::optional<ClientIdentity> identity_;
  Bytes pinnedKey_;
  std::optional<platform::X25519PrivateKey> x25519_;
  Bytes clientX25519Pub_;
  Bytes clientNonce_;
  std::optional<platform::TcpConnection::ConnectAttempt> connecting_;
  std::unique_ptr<CloudConnector::Attempt> cloudAttempt_;
  TcpHandle connection_;
  std::shared_ptr<ClientChannel> channel_;
  // Tells abandon() who owns the connection or channel: false means the attempt still has to close
  // it, true means the client does.
  bool installed_ = false;
  std::unique_ptr<HandshakeLink> link_;
  Bytes serverX25519_;
  std::uint64_t sessionId_ = 0;
  std::uint16_t mediaPort_ = defaultMediaPort;
  Bytes transcript_;
};

void VarnoxClient::startEstablishment(const HostProfile& host, const InitialStreamRequest& initial,
                                      std::uint64_t generation, std::shared_ptr<AttemptTask> task) {
  // The object has to live in a shared_ptr before start() runs, because start() already hands out
  // weak and shared pointers to itself.
  std::make_shared<Establishment>(shared_from_this(), host, initial, generation, std::move(task))->start();
}

}  // namespace varnox
