/*
 * Carries one viewer's connection from its first message to its teardown. The first frame chooses
 * between pairing, which ends with one answer and a stop, and authentication, which derives the
 * keys, has the owner promote the session, makes the media objects and then reads encrypted
 * control frames. The protocol runs on the session queue; PIN checks and promotion go out through
 * onOwner and return through onQueue, and slow media work goes to the media queue. A stop can fall
 * between any two of these steps, so callbacks hold the session weakly and steps look at isStopped
 * again.
 */
#include "host/server/ActiveHostSession.hpp"

#include <chrono>

#include <boost/asio/post.hpp>

#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/session/SealedControlMessage.hpp"
#include "host/server/HostTexts.hpp"
#include "host/server/PeerNumbers.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"

namespace varnox {
namespace {

// A wrong access PIN is answered this much later.
constexpr auto wrongPinDelay = std::chrono::milliseconds(800);
// How often a wait on the session's clock looks at it.
constexpr auto clockCheckInterval = std::chrono::milliseconds(50);

// Empty when the message cannot be written as JSON text; the callers then send nothing.
std::optional<Bytes> encoded(const nlohmann::json& message) {
  std::optional<std::string> text = dumpJsonText(message);
  if (!text) return std::nullopt;
  return Bytes(text->begin(), text->end());
}

// A session identifier drawn uniformly from 1 to 2^64 - 1.
std::uint64_t randomSessionId() {
  // Eight random bytes give 0 to 2^64 - 1. The top value is drawn again, because adding one would
  // wrap it to 0; it is also the start value, so that the loop runs at least once.
  std::uint64_t draw = UINT64_MAX;
  while (draw == UINT64_MAX) {
    Bytes bytes = VarnoxCrypto::randomBytes(8);
    draw = 0;
    for (std::uint8_t byte : bytes) draw = draw << 8 | byte;
  }
  return draw + 1;
}

// Media objects stop and join their threads, and wait for their X and sound
// servers, as they go, and no thread of the dispatch pool may wait: wherever
// the last reference goes, they are released on the session's media queue,
// after the work queued there before.
template <typename T>
std::shared_ptr<T> releasedOn(const platform::DispatchQueue::Executor& mediaQueue, T objects) {
  // The objects are moved in, so ownership passes to the returned pointer. The deleter holds its
  // own copy of the executor and therefore works after the session is gone.
  return std::shared_ptr<T>(new T(std::move(objects)),
                            [mediaQueue](T* gone) { boost::asio::post(mediaQueue, [gone] { delete gone; }); });
}

std::uint64_t wallClockMicros() {
  const auto since =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A system clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace

// What the authentication handshake keeps between its messages.
struct ActiveHostSession::AuthState {
  HostHandshakeMessages::AuthHello hello;
  platform::Key32 clientEd25519Pub{};
  // Empty until sendAuthChallenge makes the key; handleAuthVerify needs the same key again to
  // derive the session keys.
  std::optional<platform::X25519PrivateKey> hostX25519;
  // The bytes that both sides sign and that the session keys are derived with.
  Bytes transcript;
};

std::shared_ptr<ActiveHostSession> ActiveHostSession::overTcp(platform::UniqueFd connection, Setup setup) {
  // The constructor leaves the transport, the link and the adaptive state empty. Both factories
  // fill them before they return the session, and start relies on that.
  auto session = std::make_shared<ActiveHostSession>(Passkey{}, std::move(setup));
  session->transport_ = SessionTransport::overTcp(std::move(connection), session->queue_);
  session->link_ = std::make_shared<MediaSendLink>();
  session->abr_.emplace(session->transport_->tier());
  return session;
}

std::shared_ptr<ActiveHostSession> ActiveHostSession::overChannel(std::shared_ptr<HostReliableChannel> channel,
                                                                  Setup setup) {
  auto session = std::make_shared<ActiveHostSession>(Passkey{}, std::move(setup));
  // The lambda must copy the channel pointer before the next statement moves it into the
  // transport; the other way round it would capture null.
  session->link_ = std::make_shared<MediaSendLink>([channel](ByteView datagram) { channel->sendMedia(datagram); });
  session->transport_ = SessionTransport::overChannel(std::move(channel), session->queue_, *session->setup_.clock);
  // Built last, because the tier is asked of the finished transport.
  session->abr_.emplace(session->transport_->tier());
  return session;
}

// The media queue runs on the pool meant for waiting, since making and releasing media objects
// blocks on other servers.
ActiveHostSession::ActiveHostSession(Passkey, Setup setup)
    : setup_(std::move(setup)),
      queue_("host.session"),
      fastMediaQueue_("host.session.fast-media"),
      mediaQueue_("host.session.media", platform::DispatchPool::forWaiting()),
      activeDisplayLabel_(HostTexts::virtualDisplayLabel),
      fpsWindowStart_(setup_.clock->now()) {}

// After an earlier stop this does nothing more, as performStop finds the link stopped.
ActiveHostSession::~ActiveHostSession() {
  // Nothing else can reach the session any more, so the teardown runs here
  // when no stop did; the server no longer knows the session.
  performStop(false);
}

// The queued block holds a strong reference, so the session lives at least until begin has run.
// This needs a session already owned by a shared_ptr, as the factories return it.
void ActiveHostSession::start() {
  // Started from the listener's queue, the handshake begins on the same thread.
  queue_.dispatch([self = shared_from_this()] { self->begin(); });
}

void ActiveHostSession::begin() {
  handshakeWatchdog_ = std::make_unique<platform::DispatchTimer>(
      queue_, setup_.handshakeTimeout, platform::DispatchTimer::Duration::zero(), [weak = weak_from_this()] {
        auto self = weak.lock();
        // txCtrl_ is set only when the viewer's signature has been accepted. Pairing never sets
        // it, so a pairing, too, has to finish within the handshake timeout.
        if (self && !self->txCtrl_) self->stop();
      });
  transport_->start(
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->stop();
      },
      [weak = weak_from_this()](ByteView datagram) {
        // No flow is passed, because this datagram came over the transport itself, unlike those in
        // attachIncomingUdp.
        if (auto self = weak.lock()) self->handleIncomingMediaDatagram(datagram, nullptr);
      });
  readInitialHandshake();
}

// Only queues the teardown, so a handler that calls this must still return by itself. The strong
// reference keeps the session alive until the teardown has run, and repeated calls have no further
// effect.
void ActiveHostSession::stop() {
  queue_.async([self = shared_from_this()] { self->performStop(true); });
}

// Before authentication there is no sending key, so sealAndWrite drops the goodbye and the peer
// only sees the connection close.
void ActiveHostSession::stopWithGoodbye() {
  queue_.async([self = shared_from_this()] {
    // Written before the transport closes: TCP sends what is queued first,
    // and a channel sends it ahead of its closing.
    if (std::optional<Bytes> bytes = encoded({{"type", "disconnect"}, {"reason", "host_ended"}}))
      self->sealAndWrite(*bytes);
    self->performStop(true);
  });
}

void ActiveHostSession::attachIncomingUdp(std::shared_ptr<MediaFlow> flow) {
  queue_.async([weak = weak_from_this(), flow = std::move(flow)] {
    auto self = weak.lock();
    // A stop has already gone through pendingUdpConns_ and would miss a flow added now, so a late
    // one is cancelled here.
    if (!self || self->isStopped()) {
      flow->cancel();
      return;
    }
    self->pendingUdpConns_.add(flow);
    // The callback holds its own flow weakly, since a strong reference would let the flow keep
    // itself alive. The flow is handed on with each datagram to show where it came from.
    flow->start(self->queue_, [weak, weakFlow = std::weak_ptr<MediaFlow>(flow)](ByteView datagram) {
      auto session = weak.lock();
      auto live = weakFlow.lock();
      if (session && live) session->handleIncomingMediaDatagram(datagram, live);
    });
  });
}

// Framing.

void ActiveHostSession::writePlainJson(const nlohmann::json& message) {
  if (std::optional<Bytes> bytes = encoded(message)) transport_->writeFrame(std::move(*bytes));
}

void ActiveHostSession::writePlainJsonAndStop(const nlohmann::json& message) {
  std::optional<Bytes> bytes = encoded(message);
  if (!bytes) {
    stop();
    return;
  }
  // The session stops only when the transport reports back on this frame; stopping right away
  // could close the connection before the answer is out.
  transport_->writeLastFrame(std::move(*bytes), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->stop();
  });
}

// The first message.

void ActiveHostSession::readInitialHandshake() {
  // The handshake asks for one frame at a time: each step requests the next only after writing its
  // own message.
  transport_->readFrame([weak = weak_from_this()](std::optional<Bytes> frame) {
    if (auto self = weak.lock()) self->handleFirstFrame(std::move(frame));
  });
}

void ActiveHostSession::handleFirstFrame(std::optional<Bytes> frame) {
  if (!frame || isStopped()) {
    stop();
    return;
  }
  HostHandshakeMessages::FirstMessage first = HostHandshakeMessages::readFirstMessage(*frame);
  if (auto* pair = std::get_if<HostHandshakeMessages::PairHello>(&first)) {
    handlePairHello(*pair);
  } else if (auto* auth = std::get_if<HostHandshakeMessages::AuthHello>(&first)) {
    handleAuthHello(*auth);
  } else {
    // A message that is neither kind of hello ends the session without an answer.
    stop();
  }
}

// Pairing.

void ActiveHostSession::handlePairHello(const HostHandshakeMessages::PairHello& hello) {
  // With no owner there is nobody for onOwner to ask, so the refusal is sent from here.
  if (!setup_.owner.lock()) {
    finishPairing({false, std::nullopt, std::string(HostTexts::noPairingWindow)});
    return;
  }
  onOwner([hello](ActiveHostSession& self, HostSessionOwner& owner) {
    // Only whether a PIN is active travels back to the session queue, not the PIN itself.
    const bool windowOpen = owner.activeValidPin().has_value();
    self.onQueue([hello, windowOpen](ActiveHostSession& session) {
      if (!windowOpen) {
        session.finishPairing({false, std::nullopt, std::string(HostTexts::noPairingWindow)});
      } else if (!session.isStopped()) {
        session.sendPairChallenge(hello);
      }
    });
  });
}

void ActiveHostSession::sendPairChallenge(const HostHandshakeMessages::PairHello& hello) {
  PairingAttempt attempt;
  attempt.clientId = hello.clientId;
  attempt.clientEd25519Pub = hello.clientEd25519Pub;
  attempt.clientX25519Pub = hello.clientX25519Pub;
  try {
    // The private key lives only inside this block; the attempt carries on just its public half
    // and the shared secret.
    const platform::X25519PrivateKey hostKey = platform::X25519PrivateKey::generate();
    attempt.serverX25519Pub = hostKey.publicKeyRaw();
    attempt.sharedSecret = hostKey.sharedSecret(hello.clientX25519Pub);
  } catch (const platform::PlatformCryptoError&) {
    stop();
    return;
  }
  writePlainJson(HostHandshakeMessages::pairChallenge(setup_.hostName, setup_.hostIdentity->publicKeyRaw(),
                                                      attempt.serverX25519Pub, setup_.udpPort));
  // The attempt travels by value in the callback, so the session keeps no pairing state between
  // the two frames.
  transport_->readFrame([weak = weak_from_this(), attempt](std::optional<Bytes> frame) mutable {
    if (auto self = weak.lock()) self->handlePairConfirm(attempt, std::move(frame));
  });
}

void ActiveHostSession::handlePairConfirm(const PairingAttempt& attempt, std::optional<Bytes> frame) {
  std::optional<Bytes> proof = frame ? HostHandshakeMessages::readPairConfirm(*frame) : std::nullopt;
  if (!proof) {
    // A missing or unreadable proof is recorded as a failed attempt as well, although no PIN was
    // compared.
    onOwner([](ActiveHostSession&, HostSessionOwner& owner) { owner.recordPairingFailure(); });
    finishPairing({false, std::nullopt, std::string(HostTexts::invalidPairingPin)});
    return;
  }
  PairingAttempt proven = attempt;
  proven.clientProof = std::move(*proof);
  onOwner([proven](ActiveHostSession& self, HostSessionOwner& owner) {
    PairingVerdict verdict = owner.verifyAndConsumePairingPin(proven);
    self.onQueue([verdict](ActiveHostSession& session) { session.finishPairing(verdict); });
  });
}

void ActiveHostSession::finishPairing(const PairingVerdict& verdict) {
  // Both parts are needed, because the success message carries the server's proof. A verdict of ok
  // without one is answered as a failure, with the invalid PIN text if it names no error.
  if (verdict.ok && verdict.serverProof) {
    writePlainJsonAndStop(HostHandshakeMessages::pairSucceeded(setup_.hostName, setup_.udpPort, *verdict.serverProof));
  } else {
    writePlainJsonAndStop(HostHandshakeMessages::pairFailed(
        setup_.hostName, setup_.udpPort, verdict.error.value_or(std::string(HostTexts::invalidPairingPin))));
  }
}

// Authentication.

void ActiveHostSession::handleAuthHello(const HostHandshakeMessages::AuthHello& hello) {
  // The authorised peers and the account's devices are read here, on the
  // session queue, so that the handshake needs no round trip to the main
  // thread before its challenge.
  const std::shared_ptr<HostSessionOwner> owner = setup_.owner.lock();
  // An owner that is gone and a client it does not know get the same answer, that the client is
  // not paired.
  std::optional<platform::Key32> key = owner ? owner->lookupAuthorizedPeerKey(hello.clientId) : std::nullopt;
  if (!key) {
    writePlainJsonAndStop(HostHandshakeMessages::authError(HostTexts::notPaired));
    return;
  }
  auto auth = std::make_shared<AuthState>();
  auth->hello = hello;
  auth->clientEd25519Pub = *key;
  sendAuthChallenge(std::move(auth));
}

void ActiveHostSession::sendAuthChallenge(std::shared_ptr<AuthState> auth) {
  auth->hostX25519 = platform::X25519PrivateKey::generate();
  HostHandshakeMessages::Nonce nonce{};
  const Bytes random = VarnoxCrypto::randomBytes(nonce.size());
  std::copy(random.begin(), random.end(), nonce.begin());
  // Drawn before the transcript is made, because the transcript covers it. The media sealing is
  // later set up with the same number.
  sessionId_ = randomSessionId();
  const platform::Key32 hostXPub = auth->hostX25519->publicKeyRaw();
  // The host's key, nonce and session identifier are fresh for each handshake, so a signature
  // taken from one handshake does not fit the transcript of another.
  auth->transcript =
      VarnoxCrypto::authTranscript(auth->hello.clientX25519Pub, hostXPub, auth->hello.clientNonce, nonce, sessionId_);
  platform::Ed25519Signature signature{};
  try {
    signature = setup_.hostIdentity->sign(auth->transcript);
  } catch (const platform::PlatformCryptoError&) {
    stop();
    return;
  }
  writePlainJson(HostHandshakeMessages::authChallenge(setup_.hostIdentity->publicKeyRaw(), hostXPub, nonce, sessionId_,
                                                      setup_.udpPort, signature));
  transport_->readFrame([weak = weak_from_this(), auth](std::optional<Bytes> frame) {
    if (auto self = weak.lock()) self->handleAuthVerify(auth, std::move(frame));
  });
}

void ActiveHostSession::handleAuthVerify(std::shared_ptr<AuthState> auth, std::optional<Bytes> frame) {
  std::optional<Bytes> signature = frame ? HostHandshakeMessages::readAuthVerify(*frame) : std::nullopt;
  // Stays empty after a missing frame, an unreadable or invalid signature, or a failed derivation,
  // so all of these end in the same answer below.
  std::optional<SessionKeys> keys;
  if (signature) {
    try {
      // This is the key the owner had on record for the client, not one taken from the peer's
      // messages; the signature therefore ties the connection to a known client.
      const auto clientKey = platform::Ed25519PublicKey::fromRaw(auth->clientEd25519Pub);
      if (clientKey.isValidSignature(*signature, auth->transcript))
        keys = VarnoxCrypto::deriveSessionKeys(*auth->hostX25519, auth->hello.clientX25519Pub, auth->transcript);
    } catch (const platform::PlatformCryptoError&) {
      keys.reset();
    }
  }
  if (!keys) {
    writePlainJsonAndStop(HostHandshakeMessages::authError(HostTexts::signatureFailed));
    return;
  }
  // The deadline covers the handshake only. The wait for the owner and the making of the media
  // objects that follow are not bound by it.
  if (handshakeWatchdog_) handshakeWatchdog_->cancel();
  handshakeWatchdog_.reset();
  // The host seals with the s2c keys and opens with the c2s keys, for control messages and media
  // alike.
  txCtrl_.emplace(keys->s2cCtrl);
  rxCtrl_.emplace(keys->c2sCtrl);
  udpRxCrypto_.emplace(sessionId_, keys->s2cUdp, keys->c2sUdp);
  link_->installSealing(sessionId_, keys->s2cUdp, keys->c2sUdp);
  onOwner([clientId = auth->hello.clientId](ActiveHostSession& self, HostSessionOwner& owner) {
    const bool locked = owner.requiresAccessPin();
    // The viewer is told of success only after the owner has promoted the session, as authOk is
    // written in finishAuthentication.
    if (!owner.promoteActiveSession(self.shared_from_this(), clientId, self.transportTier())) return;
    self.onQueue([locked](ActiveHostSession& session) { session.finishAuthentication(locked); });
  });
}

void ActiveHostSession::finishAuthentication(bool locked) {
  if (isStopped()) return;
  // Set before the control stream starts, so dispatchControl sees the right lock state from its
  // first message.
  hostLocked_ = locked;
  // The last message sent in the clear; what the session writes after it goes through
  // sealAndWrite.
  writePlainJson(HostHandshakeMessages::authOk(setup_.hostName));
  if (locked) {
    if (std::optional<Bytes> bytes = encoded({{"type", "host_lock_required"}})) sealAndWrite(*bytes);
  }
  files_ = std::make_unique<FileReceiver>(setup_.receiveFolder);
  // Without a media factory the session still serves its control stream.
  if (!setup_.media) return startEncryptedControlStream();
  // The media objects and the sending thread exist only for the active
  // viewer, never for a peer still in its handshake. Making them waits for
  // the desktop's servers, so they are made on the media queue, and the
  // viewer's messages are read once they are there.
  const std::weak_ptr<HostMediaEvents> events =
      std::shared_ptr<HostMediaEvents>(shared_from_this(), static_cast<HostMediaEvents*>(this));
  // The block takes copies of the factory and the executor and reaches the session only through
  // weak references, so neither it nor the media objects, which get events weakly, keep a stopped
  // session alive.
  mediaQueue_.async([weak = weak_from_this(), factory = setup_.media, events, mediaQueue = mediaQueue_.executor()] {
    // Wrapped at once, so that the objects are released on the media queue even if the session has
    // gone or stopped in the meantime.
    std::shared_ptr<HostMediaSet> made = releasedOn(mediaQueue, factory->make(events));
    if (auto self = weak.lock()) self->onQueue([made](ActiveHostSession& session) { session.startStreaming(*made); });
  });
}

void ActiveHostSession::startStreaming(HostMediaSet& made) {
  // A session stopped meanwhile leaves them where they are, to be released.
  if (isStopped()) return;
  media_ = std::move(made);
  videoSender_ = std::make_unique<VideoSender>(link_, *setup_.clock);
  // In a locked session the watcher starts in handleUnlock instead, so no clipboard watching
  // begins before the PIN is accepted.
  if (media_.input && !hostLocked_) media_.input->startClipboardWatcher();
  startEncryptedControlStream();
}

// The encrypted control stream.

void ActiveHostSession::sendEncryptedControl(const nlohmann::json& message) {
  std::optional<Bytes> bytes = encoded(message);
  if (!bytes) return;
  // The text is made on the caller's thread, but sealing waits for the session queue, so messages
  // are sealed in the order they are written and txCtrl_ is not used from two threads at once.
  onQueue([bytes = std::move(*bytes)](ActiveHostSession& self) { self.sealAndWrite(bytes); });
}

void ActiveHostSession::sealAndWrite(const Bytes& plaintext) {
  if (isStopped() || !txCtrl_) return;
  if (std::optional<Bytes> sealed = sealControlMessage(*txCtrl_, plaintext)) transport_->writeFrame(std::move(*sealed));
}

void ActiveHostSession::startEncryptedControlStream() {
  // The result tells the transport whether to go on reading; false goes with a session that is
  // gone or being stopped.
  transport_->streamFrames([weak = weak_from_this()](std::optional<Bytes> frame) {
    auto self = weak.lock();
    if (!self) return false;
    if (!frame || self->isStopped()) {
      self->stop();
      return false;
    }
    return self->processEncryptedControlFrame(*frame);
  });
}

// Expects one JSON object with a string "type" in each frame. A frame that fails to decrypt or to
// parse, or lacks the type, ends the session, whereas a type unknown to dispatchControl is passed
// on to handleStreamMessage once the host is unlocked.
bool ActiveHostSession::processEncryptedControlFrame(const Bytes& frame) {
  if (isStopped() || !rxCtrl_) {
    stop();
    return false;
  }
  Bytes plaintext;
  try {
    plaintext = rxCtrl_->decrypt(frame);
  } catch (const std::exception&) {
    stop();
    return false;
  }
  std::optional<nlohmann::json> message =
      parseJsonText(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!message || !message->is_object()) {
    stop();
    return false;
  }
  std::optional<std::string> type = LooseJsonReader(*message).get<std::string>("type");
  if (!type) {
    stop();
    return false;
  }
  return dispatchControl(*type, *message);
}

bool ActiveHostSession::dispatchControl(const std::string& type, const nlohmann::json& message) {
  const LooseJsonReader reader(message);
  if (type == "unlock_host") {
    handleUnlock(reader.valueOr<std::string>("pin", ""));
    return true;
  }
  if (type == "ping") {
    // A missing ts_us, or one that is not an exact integer, is echoed as 0, so the ping is
    // answered all the same.
    const std::uint64_t echoed = PeerNumbers::exactInteger<std::uint64_t>(reader.find("ts_us")).value_or(0);
    sendEncryptedControl({{"type", "pong"}, {"ts_us", echoed}, {"host_rx_us", wallClockMicros()}});
    if (!hostLocked_) sendSessionStatus();
    return true;
  }
  if (type == "disconnect") {
    stop();
    return false;
  }
  // The order of the checks is the access rule: unlock_host, ping and disconnect work on a locked
  // host, and everything below this line needs it unlocked. A new message type that must wait for
  // the PIN belongs after this check.
  if (hostLocked_) {
    sendEncryptedControl({{"type", "host_lock_required"}});
    return true;
  }
  handleStreamMessage(type, message);
  return true;
}

void ActiveHostSession::handleUnlock(std::string pin) {
  // A wrong PIN is answered a fixed time after it came, however long checking it took.
  const platform::MonotonicClock::TimePoint answerAt = setup_.clock->now() + wrongPinDelay;
  // With no owner the PIN cannot be checked, and the viewer gets the same answer, just as late, as
  // for a wrong one.
  if (!setup_.owner.lock()) {
    refuseUnlock(std::string(HostTexts::incorrectAccessPin), answerAt);
    return;
  }
  onOwner([pin = std::move(pin), answerAt](ActiveHostSession& self, HostSessionOwner& owner) {
    // During a lockout the PIN is not looked at, and the answer with the remaining seconds goes
    // out without the delay.
    if (std::optional<int> seconds = owner.checkPinLockoutRemaining()) {
      std::string message =
          std::string(HostTexts::lockoutPrefix) + std::to_string(*seconds) + std::string(HostTexts::lockoutSuffix);
      self.onQueue([message](ActiveHostSession& session) {
        session.sendEncryptedControl({{"type", "error"}, {"message", message}});
        session.sendEncryptedControl({{"type", "host_lock_required"}, {"error", message}});
      });
      return;
    }
    const bool accepted = owner.verifyAccessPin(pin);
    self.onQueue([accepted, answerAt](ActiveHostSession& session) {
      if (!accepted) {
        session.refuseUnlock(std::string(HostTexts::incorrectAccessPin), answerAt);
        return;
      }
      if (session.isStopped()) return;
      // Changed on the session queue, where dispatchControl reads it, so messages handled after
      // this one find the host unlocked.
      session.hostLocked_ = false;
      if (session.media_.input) session.media_.input->startClipboardWatcher();
      session.sendEncryptedControl({{"type", "host_unlocked"}});
    });
  });
}

void ActiveHostSession::refuseUnlock(const std::string& message, platform::MonotonicClock::TimePoint answerAt) {
  // If checking took 300 ms, the answer waits for the remaining 500 ms. Only the answer is put
  // off; the session queue goes on handling other messages.
  onQueueAt(answerAt, [message](ActiveHostSession& self) {
    self.sendEncryptedControl({{"type", "error"}, {"message", message}});
    self.sendEncryptedControl({{"type", "host_lock_required"}, {"error", message}});
  });
}

void ActiveHostSession::onQueueAt(platform::MonotonicClock::TimePoint deadline,
                                  std::function<void(ActiveHostSession&)> work) {
  const platform::MonotonicClock::Duration left = deadline - setup_.clock->now();
  // A deadline already reached runs the work directly in the caller, which must therefore be on
  // the session queue.
  if (left <= platform::MonotonicClock::Duration::zero()) return work(*this);
  // The clock may be a test's, which moves by hand: it is looked at again
  // until it gets there.
  queue_.after(std::min<platform::MonotonicClock::Duration>(left, clockCheckInterval),
               [weak = weak_from_this(), deadline, work = std::move(work)]() mutable {
                 // Each round holds the session weakly, so an answer still waiting is dropped when
                 // the session goes. With 120 ms left, the rounds wait 50, 50 and about 20 ms.
                 if (auto self = weak.lock()) self->onQueueAt(deadline, std::move(work));
               });
}

// Stopping.

void ActiveHostSession::performStop(bool reportEnd) {
  // The link doubles as the mark of a finished teardown, so the rest runs once. It is empty only
  // if a factory failed before making it.
  if (!link_ || link_->stopped()) return;
  // The link stops first, which sets the mark before anything else is taken down, and gives back
  // the flow it had latched to be cancelled.
  if (std::shared_ptr<MediaFlow> latched = link_->stop()) latched->cancel();
  if (handshakeWatchdog_) handshakeWatchdog_->cancel();
  handshakeWatchdog_.reset();
  ++captureGeneration_;
  pendingUdpConns_.cancelAll();
  if (files_) files_->cleanup();
  // Releasing the input, the encoder, the display and the capture waits for
  // the media objects' servers and threads: it runs on the media queue, in
  // this order, and then the objects and the sending thread go there too.
  // The sending thread stops before its next datagram.
  if (videoSender_) {
    // startStreaming sets videoSender_ together with media_, so the one check covers both. The
    // executor is copied because the block may outlive the session, above all when the destructor
    // got here.
    const platform::DispatchQueue::Executor mediaQueue = mediaQueue_.executor();
    mediaQueue_.async(
        [media = releasedOn(mediaQueue, std::move(media_)), sender = releasedOn(mediaQueue, std::move(videoSender_))] {
          if (media->input) {
            media->input->releaseAll();
            media->input->stopClipboardWatcher();
          }
          if (media->encoder) media->encoder->invalidate();
          if (media->displays) media->displays->teardown();
          if (media->capture) media->capture->stop([] {});
        });
    // Leaves the set plainly empty after the move, so later checks such as the one on media_.input
    // find nothing.
    media_ = {};
  }
  // overChannel makes the link before the transport, so a session that failed between the two
  // arrives here without one.
  if (transport_) transport_->close();
  // The owner hears of the end last, when the session is already down, and is given its address to
  // know it by. The destructor asks for no report, since no new strong reference can be taken by
  // then.
  if (reportEnd) onOwner([](ActiveHostSession& self, HostSessionOwner& owner) { owner.sessionEnded(&self); });
}

}  // namespace varnox
