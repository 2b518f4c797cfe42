/*
 * Listens for viewers on a TCP control port and a UDP media port and keeps at most one active
 * session. A connection begins as a pending session and becomes active through
 * promoteActiveSession, which also hands it the media flows that came early; sessionEnded takes it
 * out again. Pairing proofs, peer keys and the access PIN are checked here too. Listener handlers
 * run on serverQueue_ and post their changes to the session table to the main thread, holding the
 * server only weakly. Each start() has a generation number, by which late reports of older
 * listeners are recognised.
 */
#include "host/server/HostServer.hpp"

#include <algorithm>

#include "core/codec/Base64.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/model/PairingLinkWriter.hpp"
#include "host/server/ActiveHostSession.hpp"
#include "host/server/HostTexts.hpp"
#include "host/server/MediaPort.hpp"
#include "host/server/SystemHostMediaFactory.hpp"
#include "platform/net/TcpListener.hpp"
#include "platform/system/ComputerName.hpp"
#include "platform/system/DownloadFolder.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace varnox {

// The two listeners of one start, which are stored and closed together. They are cancelled on
// serverQueue_, the queue their handlers run on.
struct HostServer::Listeners {
  std::unique_ptr<platform::TcpListener> tcp;
  std::unique_ptr<MediaPort> udp;
};

namespace {

// Returns the slot by reference so that makeShared can fill it; until then it is empty. C++ guards
// the creation of the slot between threads but not that later assignment, so makeShared has to
// finish before other threads call shared().
std::shared_ptr<HostServer>& sharedInstance() {
  // Never destroyed: sessions and listener handlers may still reach it while the process exits.
  static auto* instance = new std::shared_ptr<HostServer>();
  return *instance;
}

}  // namespace

HostServer::Setup HostServer::Setup::forThisComputer(platform::MainExecutor& main,
                                                     std::shared_ptr<HostAccountDirectory> account,
                                                     std::shared_ptr<HostMediaFactory> media) {
  // Fills in what depends on this computer. The clock, the ports, the network interfaces and the
  // handshake timeout are not set here and keep the defaults of Setup.
  Setup setup;
  setup.main = &main;
  setup.keychain = &KeychainStore::shared();
  setup.defaults = &platform::DefaultsStore::standard();
  setup.account = std::move(account);
  setup.media = media ? std::move(media) : std::make_shared<SystemHostMediaFactory>(main);
  setup.hostName = platform::computerName();
  setup.receiveFolder = platform::userDownloadFolder() / "Varnox";
  // Only a function is stored: the computer is kept awake from start() on, not from the making of
  // the setup.
  setup.keepAwake = [] { return platform::SleepInhibitor::take("Varnox", HostTexts::activityReason); };
  return setup;
}

std::shared_ptr<HostServer> HostServer::create(Setup setup) {
  // The server must be owned by a shared_ptr. Without one, weak_from_this() is empty and work
  // given to onMain is silently dropped, while shared_from_this() in sessionSetup throws.
  return std::make_shared<HostServer>(Passkey{}, std::move(setup));
}

void HostServer::makeShared(Setup setup) {
  std::shared_ptr<HostServer>& instance = sharedInstance();
  VARNOX_CHECK(!instance);
  instance = create(std::move(setup));
}

HostServer& HostServer::shared() {
  std::shared_ptr<HostServer>& instance = sharedInstance();
  VARNOX_CHECK(instance);
  return *instance;
}

// Setup's main, keychain, defaults, clock and interfaces are dereferenced without a test, so they
// must be set. No port is opened here; that waits for start().
HostServer::HostServer(Passkey, Setup setup)
    : main_(*setup.main),
      keychain_(*setup.keychain),
      defaults_(*setup.defaults),
      account_(std::move(setup.account)),
      media_(std::move(setup.media)),
      clock_(*setup.clock),
      controlPortChoice_(setup.controlPort),
      mediaPortChoice_(setup.mediaPort),
      interfaces_(*setup.interfaces),
      receiveFolder_(std::move(setup.receiveFolder)),
      keepAwake_(std::move(setup.keepAwake)),
      handshakeTimeout_(setup.handshakeTimeout),
      isListening_(main_, false),
      activeClientId_(main_),
      activeClientName_(main_),
      activeResolutionText_(main_),
      activeFps_(main_, 0),
      useVirtualDisplay_(main_, defaults_.boolean(useVirtualDisplayKey).value_or(false)),
      activePairingPin_(main_),
      activePairingURI_(main_),
      pairingPinExpiresAt_(main_),
      hostFingerprint_(main_),
      hasAccessPin_(main_, false),
      activeTransportTier_(main_),
      lastStatusNote_(main_, std::string(HostTexts::stopped)),
      pendingShowPairingQRSheet_(main_, false),
      pairedPeerIds_(main_),
      serverQueue_("host.server.listeners"),
      identity_(std::make_shared<const platform::Ed25519PrivateKey>(keychain_.loadOrCreateClientIdentity().signingKey)),
      hostName_(setup.hostName.empty() ? std::string(HostTexts::defaultHostName) : setup.hostName),
      authorizedPeers_(defaults_),
      pairingWindow_(clock_),
      accessPin_(keychain_, clock_) {
  hostFingerprint_.set(VarnoxCrypto::fingerprintShort(identity_->publicKeyRaw()));
  hasAccessPin_.set(accessPin_.hasPin());
  pairedPeerIds_.set(authorizedPeers_.ids());
}

HostServer::~HostServer() {
  for (auto& [key, session] : pendingSessions_) session->stop();
  if (activeSession_) activeSession_->stop();
  earlyUdpConns_.cancelAll();
  // The last reference may go on any thread, a pool thread too, which must
  // not wait: the listeners close on their queue after this returns.
  if (listeners_) {
    // The closure owns the listeners and captures nothing of the server, whose members are gone by
    // the time the queue runs it.
    serverQueue_.async([closing = std::shared_ptr<Listeners>(std::move(listeners_))] {
      if (closing->tcp) closing->tcp->cancel();
      if (closing->udp) closing->udp->cancel();
    });
  }
}

void HostServer::closeListeners() {
  if (!listeners_) return;
  // Cancelled on their own queue, the listeners close their sockets before
  // this returns, so that a start right after a stop can take the ports
  // again. The main thread may wait for that: it is no thread of the pool.
  std::unique_ptr<Listeners> closing = std::move(listeners_);
  // Capturing by reference works because sync returns only after the block has run. For the same
  // reason this method must not be called on serverQueue_, which would wait for itself.
  serverQueue_.sync([&closing] {
    if (closing->tcp) closing->tcp->cancel();
    if (closing->udp) closing->udp->cancel();
  });
}

template <typename F>
void HostServer::onMain(F work) {
  // The queued work does not keep the server alive and is dropped once it is gone. While the work
  // runs, the locked pointer holds the server.
  main_.post([weak = weak_from_this(), work = std::move(work)]() mutable {
    if (auto self = weak.lock()) work(*self);
  });
}

void HostServer::setUseVirtualDisplay(bool enabled) {
  // A session takes this value from sessionSetup when it is made, so a change reaches later
  // sessions and not the running one.
  useVirtualDisplay_.set(enabled);
  defaults_.setBoolean(useVirtualDisplayKey, enabled);
}

// Lifecycle.

void HostServer::start() {
  // listenersStarting_ covers the time from opening the ports to the ready report, isListening_
  // the time after it. A listener failure clears both, so start() may then be called again.
  if (isListening_.get() || listenersStarting_) return;
  // A failed listener does not release the activity, so a new start finds it still held and takes
  // no second one. stop() releases it.
  if (!holdingActivity_ && keepAwake_) {
    hostActivity_ = keepAwake_();
    holdingActivity_ = true;
  }
  // After a failure the old listeners are still in listeners_ and must give up their ports before
  // the new ones bind.
  closeListeners();
  // Raised before the listeners open because their handlers capture it. If the listeners of start
  // 1 fail and start 2 follows, an error that arrives late carries 1, differs from 2 and is
  // ignored.
  const std::uint64_t generation = ++listenerGeneration_;
  platform::MainExecutor* main = &main_;
  std::weak_ptr<HostServer> weak = weak_from_this();

  auto tcp = platform::TcpListener::open(
      serverQueue_.executor(), controlPortChoice_.bindValue(productionControlPort),
      platform::TcpOptions::acceptedControl(),
      [weak](platform::UniqueFd accepted) {
        if (auto self = weak.lock()) self->handleIncomingTcp(std::move(accepted));
      },
      [main, weak, generation](std::error_code error) {
        main->post([weak, generation, description = error.message()] {
          if (auto self = weak.lock()) self->listenerFailed(generation, description);
        });
      });
  if (!tcp) {
    lastStatusNote_.set(std::string(HostTexts::failedStartingPrefix) + tcp.error().message());
    return;
  }
  auto udp = MediaPort::open(serverQueue_, mediaPortChoice_.bindValue(productionMediaPort),
                             [main, weak](std::shared_ptr<MediaFlow> flow) {
                               // The choice of a session for the flow reads the session table, so
                               // it is made on the main thread. If the server has gone by then,
                               // nobody else would end the flow, hence the cancel.
                               main->post([weak, flow = std::move(flow)] {
                                 if (auto self = weak.lock()) {
                                   self->handleIncomingUdp(flow);
                                 } else {
                                   flow->cancel();
                                 }
                               });
                             });
  if (!udp) {
    // Without its media port the host could admit viewers but never stream
    // to them, so it does not listen at all.
    serverQueue_.sync([&tcp] { tcp.value()->cancel(); });
    lastStatusNote_.set(std::string(HostTexts::failedStartingPrefix) + udp.error().message());
    return;
  }
  listeners_ = std::make_unique<Listeners>();
  listeners_->tcp = std::move(tcp.value());
  listeners_->udp = std::move(udp.value());
  // Taken from the open listeners, as these are the ports viewers are told. The media port is
  // stored atomically because sessionSetup also reads it on the listener's queue.
  listeningControlPort_ = listeners_->tcp->port();
  listeningMediaPort_.store(listeners_->udp->port());
  listenersStarting_ = true;
  // The listeners report ready from their own queue, as every later event.
  serverQueue_.async([main, weak, generation] {
    main->post([weak, generation] {
      if (auto self = weak.lock()) self->listenerReady(generation);
    });
  });
}

void HostServer::listenerReady(std::uint64_t generation) {
  // Both tests are needed. stop() does not change the generation but empties listeners_, so a
  // ready report queued before a stop would otherwise mark the stopped server as listening.
  if (generation != listenerGeneration_ || !listeners_) return;
  listenersStarting_ = false;
  isListening_.set(true);
  lastStatusNote_.set(std::string(HostTexts::listeningPrefix) + std::to_string(listeningControlPort_));
}

void HostServer::listenerFailed(std::uint64_t generation, const std::string& description) {
  // Leaves the listeners and the sessions as they are; the next start() or stop() closes the
  // listeners.
  if (generation != listenerGeneration_ || !listeners_) return;
  listenersStarting_ = false;
  isListening_.set(false);
  lastStatusNote_.set(std::string(HostTexts::hostErrorPrefix) + description);
}

void HostServer::stop() {
  for (auto& [key, session] : pendingSessions_) session->stop();
  // Subtracts the entries of the table instead of storing 0, because a TCP session is counted
  // before its entry reaches the main thread. With a count of 3 and 2 entries, 1 remains for the
  // session still on its way.
  pendingCount_.fetch_sub(pendingSessions_.size());
  pendingSessions_.clear();
  earlyUdpConns_.cancelAll();
  if (activeSession_) activeSession_->stopWithGoodbye();
  activeSession_.reset();
  closeListeners();
  listenersStarting_ = false;
  listeningControlPort_ = 0;
  listeningMediaPort_.store(0);
  hostActivity_.release();
  holdingActivity_ = false;
  // From here on promoteActiveSession refuses, so a session that finishes its handshake after the
  // stop cannot become active.
  isListening_.set(false);
  activeClientName_.set(std::nullopt);
  activeResolutionText_.set("");
  activeFps_.set(0);
  lastStatusNote_.set(std::string(HostTexts::paused));
}

void HostServer::kickActiveClient() {
  if (activeSession_) activeSession_->stopWithGoodbye();
  activeSession_.reset();
  clearActiveDisplayState();
}

void HostServer::clearActiveDisplayState() {
  activeClientName_.set(std::nullopt);
  activeResolutionText_.set("");
  activeFps_.set(0);
  activeTransportTier_.set("");
}

// Admission.

template <typename Setup>
Setup HostServer::sessionSetup() {
  Setup setup;
  setup.hostIdentity = identity_;
  setup.hostName = hostName_;
  setup.useVirtualDisplay = useVirtualDisplay_.get();
  // Loaded once, so that the test and the use see the same port even if stop() stores 0 in
  // between. With 0 the chosen port is given instead.
  const std::uint16_t listening = listeningMediaPort_.load();
  setup.udpPort = listening != 0 ? listening : mediaPortChoice_.bindValue(productionMediaPort);
  setup.owner = std::static_pointer_cast<HostSessionOwner>(shared_from_this());
  setup.media = media_;
  setup.receiveFolder = receiveFolder_;
  setup.handshakeTimeout = handshakeTimeout_;
  setup.clock = &clock_;
  return setup;
}

void HostServer::addPending(const std::shared_ptr<ActiveHostSession>& session) {
  // Keyed by address, since sessionEnded is given only a raw pointer to find the entry by.
  pendingSessions_.emplace(session.get(), session);
}

void HostServer::removePending(const ActiveHostSession* session) {
  // The count drops only if an entry was really erased. A promoted session is removed once at
  // promotion and again by sessionEnded, and the second call changes nothing.
  if (pendingSessions_.erase(session) != 0) pendingCount_.fetch_sub(1);
}

// On the listener's queue: a TCP session starts there, so that its handshake
// begins without a round trip to the main thread. It is entered in the
// table on the main thread before it starts, so that whatever it reports
// there later finds it there.
void HostServer::handleIncomingTcp(platform::UniqueFd connection) {
  // Closing the socket refuses the viewer.
  if (pendingCount_.load() >= maxPendingTcpSessions) return;
  // Counted here and not in addPending, so that a burst of connections meets the limit even while
  // the main thread is busy and the table still looks empty.
  pendingCount_.fetch_add(1);
  std::shared_ptr<ActiveHostSession> session =
      ActiveHostSession::overTcp(std::move(connection), sessionSetup<ActiveHostSession::Setup>());
  onMain([session](HostServer& self) { self.addPending(session); });
  session->start();
}

// Enters the table directly, so it belongs on the main thread. The TCP limit is not tested here,
// but the session counts towards it.
void HostServer::admitReliableChannel(std::shared_ptr<HostReliableChannel> channel) {
  pendingCount_.fetch_add(1);
  std::shared_ptr<ActiveHostSession> session =
      ActiveHostSession::overChannel(std::move(channel), sessionSetup<ActiveHostSession::Setup>());
  addPending(session);
  session->start();
}

void HostServer::handleIncomingUdp(std::shared_ptr<MediaFlow> flow) {
  // The active session comes first, then a pending one. With neither, the flow waits until
  // promoteActiveSession takes it or stop() cancels it.
  if (activeSession_) {
    activeSession_->attachIncomingUdp(std::move(flow));
    return;
  }
  if (!pendingSessions_.empty()) {
    pendingSessions_.begin()->second->attachIncomingUdp(std::move(flow));
    return;
  }
  earlyUdpConns_.add(std::move(flow));
}

bool HostServer::promoteActiveSession(const std::shared_ptr<ActiveHostSession>& session, const std::string& clientId,
                                      const std::string& transportTier) {
  // Done before the checks, so the session leaves the table whether it is accepted or refused. On
  // false it has already been stopped here.
  removePending(session.get());
  if (!isListening_.get() || session->isStopped()) {
    session->stop();
    return false;
  }
  // A session promoted twice must not stop itself, hence the comparison. The replaced one may
  // still report its end later; sessionEnded then sees another active session and leaves the new
  // one alone.
  if (activeSession_ && activeSession_ != session) activeSession_->stopWithGoodbye();
  activeSession_ = session;
  activeClientId_.set(clientId);
  // The client id serves as the name when there is no account or the account does not list the
  // device.
  std::string name = clientId;
  if (account_) {
    for (const CloudDevice& device : account_->devices()) {
      if (device.device_id == clientId) {
        name = device.name;
        break;
      }
    }
  }
  activeClientName_.set(name);
  activeTransportTier_.set(transportTier);
  for (auto& flow : earlyUdpConns_.takeAll()) session->attachIncomingUdp(std::move(flow));
  return true;
}

void HostServer::sessionEnded(const ActiveHostSession* session) {
  removePending(session);
  // The pointer is only compared, never followed. A replaced or kicked session gets no further
  // than this, so it cannot clear what is shown of its successor.
  if (activeSession_.get() != session) return;
  activeSession_.reset();
  activeClientId_.set(std::nullopt);
  clearActiveDisplayState();
}

void HostServer::reportResolution(const ActiveHostSession* session, const std::string& text) {
  // Late reports of a session that is no longer active are dropped, here and in reportFrameRate.
  if (activeSession_.get() == session) activeResolutionText_.set(text);
}

void HostServer::reportFrameRate(const ActiveHostSession* session, double fps) {
  if (activeSession_.get() == session) activeFps_.set(fps);
}

// Pairing window and authorised peers.

std::string HostServer::pairingLink(const std::string& pin) const {
  HostProfile profile;
  std::vector<std::string> addresses = VarnoxUdpBroker::localLanIPv4Addresses(interfaces_);
  // Without a LAN address the link names the loopback address, which reaches the host only from
  // the same computer.
  profile.address = addresses.empty() ? "127.0.0.1" : addresses.front();
  profile.tcpPort =
      listeningControlPort_ != 0 ? listeningControlPort_ : controlPortChoice_.bindValue(productionControlPort);
  profile.serverEd25519PubB64 = base64Encode(identity_->publicKeyRaw());
  profile.name = hostName_;
  if (std::optional<std::string> link = writePairingLink(profile, pin)) return *link;
  // The host's name is the only part changed for the second try. If that gives no link either, the
  // result is an empty text.
  profile.name = std::string(HostTexts::defaultHostName);
  return writePairingLink(profile, pin).value_or("");
}

void HostServer::startPairingWindow(double ttlSeconds) {
  const auto ttl = std::chrono::duration_cast<platform::MonotonicClock::Duration>(
      std::chrono::duration<double>(std::max(ttlSeconds, 0.0)));
  pairingWindow_.open(ttl);
  const std::string pin = *pairingWindow_.validPin();
  activePairingPin_.set(pin);
  // The expiry shown is wall clock time, while the window runs on clock_, so changing the system
  // time does not lengthen or shorten the window itself.
  pairingPinExpiresAt_.set(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::system_clock::now() + ttl));
  activePairingURI_.set(pairingLink(pin));
}

void HostServer::closePairingWindowState() {
  activePairingPin_.set(std::nullopt);
  activePairingURI_.set(std::nullopt);
  pairingPinExpiresAt_.set(std::nullopt);
}

std::optional<std::string> HostServer::activeValidPin() {
  std::optional<std::string> pin = pairingWindow_.validPin();
  // No timer here ends the window: the shown PIN, link and expiry are cleared when someone asks
  // for the PIN and it is no longer valid.
  if (!pin) closePairingWindowState();
  return pin;
}

PairingVerdict HostServer::verifyAndConsumePairingPin(const PairingAttempt& attempt) {
  std::optional<std::string> pin = activeValidPin();
  if (!pin) return {false, std::nullopt, std::string(HostTexts::noPairingWindow)};
  const platform::Key32 hostKey = identity_->publicKeyRaw();
  // The proof covers the PIN, the shared secret and the public keys of both sides, so a right PIN
  // used with other keys gives another tag and fails.
  const platform::HmacSha256Tag expected = VarnoxCrypto::computePairProof(
      VarnoxCrypto::labels::pairViewerToHost, attempt.sharedSecret, *pin, attempt.clientX25519Pub,
      attempt.serverX25519Pub, hostKey, attempt.clientEd25519Pub);
  if (!VarnoxCrypto::constantTimeEqual(expected, attempt.clientProof)) {
    recordPairingFailure();
    return {false, std::nullopt, std::string(HostTexts::invalidPairingPin)};
  }
  // The same inputs under another label, so a viewer's proof sent back to it does not pass as the
  // host's.
  const platform::HmacSha256Tag serverProof = VarnoxCrypto::computePairProof(
      VarnoxCrypto::labels::pairHostToViewer, attempt.sharedSecret, *pin, attempt.clientX25519Pub,
      attempt.serverX25519Pub, hostKey, attempt.clientEd25519Pub);
  {
    std::lock_guard lock(peersLock_);
    authorizedPeers_.save(attempt.clientId, attempt.clientEd25519Pub);
    pairedPeerIds_.set(authorizedPeers_.ids());
  }
  // Closing the window after a success makes the PIN good for one pairing; a second viewer needs a
  // new window.
  consumePin();
  return {true, serverProof, std::nullopt};
}

void HostServer::recordPairingFailure() {
  if (pairingWindow_.recordFailure()) closePairingWindowState();
}

void HostServer::consumePin() {
  pairingWindow_.close();
  closePairingWindowState();
}

std::optional<platform::Key32> HostServer::lookupAuthorizedPeerKey(const std::string& clientId) {
  {
    std::lock_guard lock(peersLock_);
    // A key stored by pairing wins over the account's key for the same id. The lock ends with this
    // block, so the account is not asked while it is held.
    if (std::optional<platform::Key32> key = authorizedPeers_.key(clientId)) return key;
  }
  if (!account_) return std::nullopt;
  for (const CloudDevice& device : account_->devices()) {
    if (device.device_id != clientId) continue;
    std::optional<Bytes> raw = base64Decode(device.ed25519_pub_b64);
    // An entry with an unreadable key or one of the wrong length is passed over, and a later
    // device with the same id may still match.
    if (!raw || raw->size() != 32) continue;
    platform::Key32 key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    return key;
  }
  return std::nullopt;
}

void HostServer::revokeAuthorizedPeer(const std::string& clientId) {
  {
    std::lock_guard lock(peersLock_);
    authorizedPeers_.revoke(clientId);
    pairedPeerIds_.set(authorizedPeers_.ids());
  }
  // The key is removed before the session is stopped, so a quick reconnect no longer finds it
  // among the paired peers. The lock is already released when the session stops.
  if (activeClientId_.get() == clientId) kickActiveClient();
}

// Access PIN.

void HostServer::setAccessPin(std::string_view pin) {
  try {
    accessPin_.set(pin);
  } catch (...) {
    // After a failed change the flag is read back from accessPin_, since the old PIN may still
    // hold. The exception goes on to the caller, and the active session is left running.
    hasAccessPin_.set(accessPin_.hasPin());
    throw;
  }
  hasAccessPin_.set(true);
  // Without a goodbye: the viewer reconnects by itself and meets the PIN.
  if (activeSession_) activeSession_->stop();
  activeSession_.reset();
  clearActiveDisplayState();
  if (account_) onMain([](HostServer& self) { self.account_->setLocalAccessPinEnabled(true); });
}

void HostServer::clearAccessPin() {
  accessPin_.clear();
  hasAccessPin_.set(accessPin_.hasPin());
  // hasPin() is asked when the work runs, not when it is posted, so a PIN set again in between is
  // reported as enabled.
  if (account_) onMain([](HostServer& self) { self.account_->setLocalAccessPinEnabled(self.accessPin_.hasPin()); });
}

std::optional<int> HostServer::checkPinLockoutRemaining() { return accessPin_.lockoutRemaining(); }

bool HostServer::verifyAccessPin(const std::string& pin) { return accessPin_.verify(pin); }

void HostServer::answerCloudOffers(std::shared_ptr<VarnoxAccountManager> account,
                                   CloudOfferAnswerer::Settings settings) {
  // The answerer gets only a weak reference, as the server owns it through cloudOffers_ and a
  // strong one could keep both alive for good. A second call replaces the earlier answerer.
  cloudOffers_ = CloudOfferAnswerer::install(main_, weak_from_this(), std::move(account), std::move(settings));
}

}  // namespace varnox
