/*
 * Runs the host side of remote viewing: opens a control and a media listener, admits viewers as
 * sessions, keeps at most one of them active and publishes the state that the UI shows. Listener
 * callbacks arrive on serverQueue_ and are posted to the main executor with a weak reference, so
 * the handlers here work on the members there. A session starts in pendingSessions_, moves to
 * activeSession_ through promoteActiveSession and leaves through sessionEnded, stop or a kick.
 * Media flows that arrive before any session are parked and handed over at promotion. Pairing and
 * the access PIN decide which viewers get that far.
 */
#include "host/server/MacHostServer.hpp"

#include <algorithm>

#include "core/codec/Base64.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/model/PairingLinkWriter.hpp"
#include "host/server/ActiveMacHostSession.hpp"
#include "host/server/HostTexts.hpp"
#include "host/server/MacHostMediaFactory.hpp"
#include "host/server/MediaPort.hpp"
#include "platform/net/TcpListener.hpp"
#include "platform/system/ComputerName.hpp"
#include "platform/system/DownloadFolder.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace varnox {

// The pair is replaced as a whole: start fills it only once both have opened, and a null
// listeners_ means that nothing is open.
struct MacHostServer::Listeners {
  std::unique_ptr<platform::TcpListener> tcp;
  std::unique_ptr<MediaPort> udp;
};

namespace {

std::shared_ptr<MacHostServer>& sharedInstance() {
  // Never destroyed: sessions and listener handlers may still reach it while the process exits.
  static auto* instance = new std::shared_ptr<MacHostServer>();
  return *instance;
}

}  // namespace

MacHostServer::Setup MacHostServer::Setup::forThisComputer(platform::MainExecutor& main,
                                                           std::shared_ptr<HostAccountDirectory> account,
                                                           std::shared_ptr<HostMediaFactory> media) {
  // Fields not set here keep their defaults: the production ports, the system clock and
  // interfaces, and a handshake limit of ten seconds.
  Setup setup;
  setup.main = &main;
  setup.keychain = &KeychainStore::shared();
  setup.defaults = &platform::DefaultsStore::standard();
  setup.account = std::move(account);
  setup.media = media ? std::move(media) : std::make_shared<MacHostMediaFactory>(main);
  setup.hostName = platform::computerName();
  setup.receiveFolder = platform::userDownloadFolder() / "Varnox";
  // Only stores the means to hold off sleep; the inhibitor itself is taken when start calls this.
  setup.keepAwake = [] { return platform::SleepInhibitor::take("Varnox", HostTexts::activityReason); };
  return setup;
}

// Shared ownership is required, since the callbacks rely on weak_from_this and admission on
// shared_from_this. The private Passkey keeps other code from constructing a server directly,
// while make_shared can still reach the public constructor.
std::shared_ptr<MacHostServer> MacHostServer::create(Setup setup) {
  return std::make_shared<MacHostServer>(Passkey{}, std::move(setup));
}

void MacHostServer::makeShared(Setup setup) {
  std::shared_ptr<MacHostServer>& instance = sharedInstance();
  // Only one instance may be made; a second call fails this check, as shared does when it is
  // called before this function.
  VARNOX_CHECK(!instance);
  instance = create(std::move(setup));
}

MacHostServer& MacHostServer::shared() {
  std::shared_ptr<MacHostServer>& instance = sharedInstance();
  VARNOX_CHECK(instance);
  return *instance;
}

// The pointers in the setup are dereferenced at once, so main, keychain and defaults, which have
// no default value, must be set by the caller. Members are initialised in the order of their
// declaration: the executor, the stores and the clock have to stay ahead of the members built from
// them.
MacHostServer::MacHostServer(Passkey, Setup setup)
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
  // Filled in here and not in the initialiser list, because identity_, accessPin_ and
  // authorizedPeers_ are declared after these observables and do not exist yet when those are
  // built.
  hostFingerprint_.set(VarnoxCrypto::fingerprintShort(identity_->publicKeyRaw()));
  hasAccessPin_.set(accessPin_.hasPin());
  pairedPeerIds_.set(authorizedPeers_.ids());
}

MacHostServer::~MacHostServer() {
  for (auto& [key, session] : pendingSessions_) session->stop();
  if (activeSession_) activeSession_->stop();
  earlyUdpConns_.cancelAll();
  closeListeners();
}

void MacHostServer::closeListeners() {
  if (!listeners_) return;
  // Cancelled on their own queue, the listeners close their sockets before
  // this returns, so that a start right after a stop can take the ports again.
  std::unique_ptr<Listeners> closing = std::move(listeners_);
  // Capturing by reference is sound because sync returns only after the block has run; the
  // listeners are then destroyed when closing goes out of scope, already cancelled.
  serverQueue_.sync([&closing] {
    if (closing->tcp) closing->tcp->cancel();
    if (closing->udp) closing->udp->cancel();
  });
}

template <typename F>
void MacHostServer::onMain(F work) {
  // The work is handed the server by reference, and is dropped if the server has gone by the time
  // the executor reaches it.
  main_.post([weak = weak_from_this(), work = std::move(work)]() mutable {
    if (auto self = weak.lock()) work(*self);
  });
}

void MacHostServer::setUseVirtualDisplay(bool enabled) {
  // Sessions read this value when they are created, so the change reaches those admitted
  // afterwards.
  useVirtualDisplay_.set(enabled);
  defaults_.setBoolean(useVirtualDisplayKey, enabled);
}

// Lifecycle.

void MacHostServer::start() {
  if (isListening_.get() || listenersStarting_) return;
  // The flag outlives a listener failure, so starting again after one does not take a second
  // inhibitor.
  if (!holdingActivity_ && keepAwake_) {
    hostActivity_ = keepAwake_();
    holdingActivity_ = true;
  }
  // After a listener failure the old pair is still in listeners_; it has to give up its ports
  // before they are bound again below.
  closeListeners();
  const std::uint64_t generation = ++listenerGeneration_;
  // The callbacks run on the listeners' queue and may outlive the server, so they capture the
  // executor itself and only a weak reference to the server. The executor must therefore outlive
  // both.
  platform::MainExecutor* main = &main_;
  std::weak_ptr<MacHostServer> weak = weak_from_this();

  // A fixed choice of 5000 binds 5000, a fixed choice of 0 binds the production port, and
  // anyFree() binds 0, for which the system picks a port.
  auto tcp = platform::TcpListener::open(
      serverQueue_.executor(), controlPortChoice_.bindValue(productionControlPort),
      platform::TcpOptions::acceptedControl(),
      [main, weak](platform::UniqueFd accepted) {
        // Wrapped in a shared_ptr so that the posted closure can be copied, which a captured
        // UniqueFd would prevent. If the server has gone, the last copy of the closure closes the
        // socket.
        auto connection = std::make_shared<platform::UniqueFd>(std::move(accepted));
        main->post([weak, connection] {
          if (auto self = weak.lock()) self->handleIncomingTcp(std::move(*connection));
        });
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
                               main->post([weak, flow = std::move(flow)] {
                                 if (auto self = weak.lock()) {
                                   self->handleIncomingUdp(flow);
                                 } else {
                                   // Nobody is left to take the flow, so it is ended explicitly
                                   // and does not depend on who else still holds a reference.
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
  // Read back from the listeners, because the number asked for may have been 0. Pairing links and
  // new sessions announce these values.
  listeningControlPort_ = listeners_->tcp->port();
  listeningMediaPort_ = listeners_->udp->port();
  // Makes a second start return early until listenerReady or listenerFailed has run.
  listenersStarting_ = true;
  // The listeners report ready from their own queue, as every later event.
  serverQueue_.async([main, weak, generation] {
    main->post([weak, generation] {
      if (auto self = weak.lock()) self->listenerReady(generation);
    });
  });
}

void MacHostServer::listenerReady(std::uint64_t generation) {
  // Drops late reports. If generation 1 is stopped and generation 2 started, a report of 1 fails
  // the number check; after a stop without a new start the number still matches, but listeners_ is
  // null.
  if (generation != listenerGeneration_ || !listeners_) return;
  listenersStarting_ = false;
  isListening_.set(true);
  lastStatusNote_.set(std::string(HostTexts::listeningPrefix) + std::to_string(listeningControlPort_));
}

void MacHostServer::listenerFailed(std::uint64_t generation, const std::string& description) {
  if (generation != listenerGeneration_ || !listeners_) return;
  // With both flags false, start can be called again. Sessions are left running, and the failed
  // pair stays in listeners_ until the next start or stop closes it.
  listenersStarting_ = false;
  isListening_.set(false);
  lastStatusNote_.set(std::string(HostTexts::hostErrorPrefix) + description);
}

void MacHostServer::stop() {
  for (auto& [key, session] : pendingSessions_) session->stop();
  pendingSessions_.clear();
  earlyUdpConns_.cancelAll();
  if (activeSession_) activeSession_->stop();
  activeSession_.reset();
  closeListeners();
  listenersStarting_ = false;
  // Zero means not listening; pairingLink and startPendingSession then fall back on the configured
  // port.
  listeningControlPort_ = 0;
  listeningMediaPort_ = 0;
  hostActivity_.release();
  holdingActivity_ = false;
  isListening_.set(false);
  activeClientName_.set(std::nullopt);
  activeResolutionText_.set("");
  activeFps_.set(0);
  lastStatusNote_.set(std::string(HostTexts::paused));
}

void MacHostServer::kickActiveClient() {
  // The session is let go at once, without waiting for its end to be reported. When sessionEnded
  // arrives later it no longer matches activeSession_, so it cannot clear the state of a viewer
  // who has connected since.
  if (activeSession_) activeSession_->stop();
  activeSession_.reset();
  clearActiveDisplayState();
}

void MacHostServer::clearActiveDisplayState() {
  activeClientName_.set(std::nullopt);
  activeResolutionText_.set("");
  activeFps_.set(0);
  activeTransportTier_.set("");
}

// Admission.

template <typename Make>
void MacHostServer::startPendingSession(Make&& make) {
  // The common path for both kinds of admission: the setup is filled here, and make turns it into
  // a session over TCP or over a reliable channel.
  ActiveMacHostSession::Setup setup;
  setup.hostIdentity = identity_;
  setup.hostName = hostName_;
  setup.useVirtualDisplay = useVirtualDisplay_.get();
  // A session over a cloud link can be admitted while nothing is listening; it is then given the
  // configured port.
  setup.udpPort = listeningMediaPort_ != 0 ? listeningMediaPort_ : mediaPortChoice_.bindValue(productionMediaPort);
  setup.owner = std::static_pointer_cast<HostSessionOwner>(shared_from_this());
  setup.media = media_;
  setup.receiveFolder = receiveFolder_;
  setup.handshakeTimeout = handshakeTimeout_;
  setup.clock = &clock_;
  std::shared_ptr<ActiveMacHostSession> session = make(std::move(setup));
  // Registered before it starts, so that a session which ends or is promoted early is already in
  // the map to be removed.
  pendingSessions_.emplace(session.get(), session);
  session->start();
}

void MacHostServer::handleIncomingTcp(platform::UniqueFd connection) {
  // Sessions over cloud links are counted here too, although they are not limited themselves. The
  // active session does not count, since promotion takes it out of the map.
  if (pendingSessions_.size() >= maxPendingTcpSessions) return;  // closing the socket refuses the viewer
  startPendingSession([&](ActiveMacHostSession::Setup setup) {
    return ActiveMacHostSession::overTcp(std::move(connection), std::move(setup));
  });
}

void MacHostServer::admitReliableChannel(std::shared_ptr<HostReliableChannel> channel) {
  startPendingSession([&](ActiveMacHostSession::Setup setup) {
    return ActiveMacHostSession::overChannel(std::move(channel), std::move(setup));
  });
}

void MacHostServer::handleIncomingUdp(std::shared_ptr<MediaFlow> flow) {
  // The active viewer comes first, then a session in its handshake; with neither, the flow is
  // parked.
  if (activeSession_) {
    activeSession_->attachIncomingUdp(std::move(flow));
    return;
  }
  if (!pendingSessions_.empty()) {
    pendingSessions_.begin()->second->attachIncomingUdp(std::move(flow));
    return;
  }
  // Parked flows wait for the next promotion; stop and the destructor cancel those still here.
  earlyUdpConns_.add(std::move(flow));
}

bool MacHostServer::promoteActiveSession(const std::shared_ptr<ActiveMacHostSession>& session,
                                         const std::string& clientId, const std::string& transportTier) {
  // Leaves the handshake set whatever the outcome, so that a refused session does not use up a
  // place under the limit.
  pendingSessions_.erase(session.get());
  // A handshake may finish just after stop has run, and that session must not become active on a
  // paused host. The rule holds for cloud sessions too, so they are promoted only while the
  // listeners are up.
  if (!isListening_.get() || session->isStopped()) {
    session->stop();
    return false;
  }
  // The newest viewer wins and the previous one is stopped. The comparison keeps a session that is
  // promoted twice from stopping itself.
  if (activeSession_ && activeSession_ != session) activeSession_->stop();
  activeSession_ = session;
  activeClientId_.set(clientId);
  // The identifier serves as the name unless the account lists a device with that identifier.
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
  // Done after the session is active, so flows that arrive from now on go straight to it through
  // handleIncomingUdp.
  for (auto& flow : earlyUdpConns_.takeAll()) session->attachIncomingUdp(std::move(flow));
  return true;
}

void MacHostServer::sessionEnded(const ActiveMacHostSession* session) {
  // The pointer serves only as a key and for comparison and is not dereferenced, so a late report
  // about a session already released does no harm.
  pendingSessions_.erase(session);
  if (activeSession_.get() != session) return;
  activeSession_.reset();
  activeClientId_.set(std::nullopt);
  clearActiveDisplayState();
}

void MacHostServer::reportResolution(const ActiveMacHostSession* session, const std::string& text) {
  // A report from a replaced session may still arrive after its successor took over; it must not
  // overwrite the successor's figures.
  if (activeSession_.get() == session) activeResolutionText_.set(text);
}

void MacHostServer::reportFrameRate(const ActiveMacHostSession* session, double fps) {
  if (activeSession_.get() == session) activeFps_.set(fps);
}

// Pairing window and authorised peers.

std::string MacHostServer::pairingLink(const std::string& pin) const {
  HostProfile profile;
  // Only the first LAN address goes into the link. Without one the loopback address is used, and
  // such a link works on this computer alone.
  std::vector<std::string> addresses = VarnoxUdpBroker::localLanIPv4Addresses(interfaces_);
  profile.address = addresses.empty() ? "127.0.0.1" : addresses.front();
  profile.tcpPort =
      listeningControlPort_ != 0 ? listeningControlPort_ : controlPortChoice_.bindValue(productionControlPort);
  profile.serverEd25519PubB64 = base64Encode(identity_->publicKeyRaw());
  profile.name = hostName_;
  // If no link can be written with the computer's name, a second try uses the default name; if
  // that fails as well, the result is an empty string.
  if (std::optional<std::string> link = writePairingLink(profile, pin)) return *link;
  profile.name = std::string(HostTexts::defaultHostName);
  return writePairingLink(profile, pin).value_or("");
}

void MacHostServer::startPairingWindow(double ttlSeconds) {
  // A negative duration counts as zero: -5 gives 0, while 90.5 stays ninety and a half seconds, as
  // far as the clock's unit can express it.
  const auto ttl = std::chrono::duration_cast<platform::MonotonicClock::Duration>(
      std::chrono::duration<double>(std::max(ttlSeconds, 0.0)));
  pairingWindow_.open(ttl);
  const std::string pin = *pairingWindow_.validPin();
  activePairingPin_.set(pin);
  pairingPinExpiresAt_.set(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::system_clock::now() + ttl));
  // The link is built once, with the address and port of this moment; a later change of either
  // does not update it.
  activePairingURI_.set(pairingLink(pin));
}

void MacHostServer::closePairingWindowState() {
  // Clears only what is displayed; closing the window itself is up to the caller or the window.
  activePairingPin_.set(std::nullopt);
  activePairingURI_.set(std::nullopt);
  pairingPinExpiresAt_.set(std::nullopt);
}

std::optional<std::string> MacHostServer::activeValidPin() {
  std::optional<std::string> pin = pairingWindow_.validPin();
  // Expiry is noticed when somebody asks for the PIN, and the displayed PIN, link and end time are
  // cleared then.
  if (!pin) closePairingWindowState();
  return pin;
}

PairingVerdict MacHostServer::verifyAndConsumePairingPin(const PairingAttempt& attempt) {
  // Goes through activeValidPin so that an expired window is also cleared from display. The result
  // is a copy, which stays usable below after the window is closed.
  std::optional<std::string> pin = activeValidPin();
  if (!pin) return {false, std::nullopt, std::string(HostTexts::noPairingWindow)};
  const platform::Key32 hostKey = identity_->publicKeyRaw();
  // The host recomputes the proof from its own PIN and its own public key, together with the keys
  // of this handshake. The viewer's proof therefore matches only if both sides used the same PIN
  // and saw the same keys.
  const platform::HmacSha256Tag expected = VarnoxCrypto::computePairProof(
      VarnoxCrypto::labels::pairViewerToHost, attempt.sharedSecret, *pin, attempt.clientX25519Pub,
      attempt.serverX25519Pub, hostKey, attempt.clientEd25519Pub);
  // Compared in constant time, so that the duration does not tell how much of the proof was right.
  if (!VarnoxCrypto::constantTimeEqual(expected, attempt.clientProof)) {
    recordPairingFailure();
    return {false, std::nullopt, std::string(HostTexts::invalidPairingPin)};
  }
  // Same inputs under another label, so the viewer's own proof cannot be sent back as the host's
  // answer.
  const platform::HmacSha256Tag serverProof = VarnoxCrypto::computePairProof(
      VarnoxCrypto::labels::pairHostToViewer, attempt.sharedSecret, *pin, attempt.clientX25519Pub,
      attempt.serverX25519Pub, hostKey, attempt.clientEd25519Pub);
  // The key is stored before the list is published and the PIN is used up, which limits each PIN
  // to one successful pairing.
  authorizedPeers_.save(attempt.clientId, attempt.clientEd25519Pub);
  pairedPeerIds_.set(authorizedPeers_.ids());
  consumePin();
  return {true, serverProof, std::nullopt};
}

void MacHostServer::recordPairingFailure() {
  // A failure leaves the PIN in place until the window answers true; only then is it taken off
  // display.
  if (pairingWindow_.recordFailure()) closePairingWindowState();
}

void MacHostServer::consumePin() {
  pairingWindow_.close();
  closePairingWindowState();
}

std::optional<platform::Key32> MacHostServer::lookupAuthorizedPeerKey(const std::string& clientId) {
  // A key stored by pairing takes precedence over the one the account lists for the same
  // identifier.
  if (std::optional<platform::Key32> key = authorizedPeers_.key(clientId)) return key;
  if (!account_) return std::nullopt;
  for (const CloudDevice& device : account_->devices()) {
    if (device.device_id != clientId) continue;
    std::optional<Bytes> raw = base64Decode(device.ed25519_pub_b64);
    // The key must be exactly 32 bytes, as the copy below fills a Key32 without checking. An entry
    // that does not decode or has another size is skipped and the search goes on.
    if (!raw || raw->size() != 32) continue;
    platform::Key32 key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    return key;
  }
  return std::nullopt;
}

void MacHostServer::revokeAuthorizedPeer(const std::string& clientId) {
  authorizedPeers_.revoke(clientId);
  pairedPeerIds_.set(authorizedPeers_.ids());
  // Removing the key only affects later lookups, so a session already running has to be ended
  // separately.
  if (activeClientId_.get() == clientId) kickActiveClient();
}

// Access PIN.

void MacHostServer::setAccessPin(std::string_view pin) {
  try {
    accessPin_.set(pin);
  } catch (...) {
    // After a failed attempt the flag is read back from the store and not assumed, and the
    // exception still reaches the caller.
    hasAccessPin_.set(accessPin_.hasPin());
    throw;
  }
  // Set before the kick, so that a viewer who reconnects is already asked for the new PIN.
  hasAccessPin_.set(true);
  kickActiveClient();
  if (account_) onMain([](MacHostServer& self) { self.account_->setLocalAccessPinEnabled(true); });
}

void MacHostServer::clearAccessPin() {
  accessPin_.clear();
  // Asked again and not set to false, so that the flag stays true if a PIN is still there.
  hasAccessPin_.set(accessPin_.hasPin());
  // Reads the state when the work runs. If a PIN is cleared and a new one set before then, both
  // posted calls report true.
  if (account_) onMain([](MacHostServer& self) { self.account_->setLocalAccessPinEnabled(self.accessPin_.hasPin()); });
}

std::optional<int> MacHostServer::checkPinLockoutRemaining() { return accessPin_.lockoutRemaining(); }

bool MacHostServer::verifyAccessPin(const std::string& pin) { return accessPin_.verify(pin); }

void MacHostServer::answerCloudOffers(std::shared_ptr<VarnoxAccountManager> account,
                                      CloudOfferAnswerer::Settings settings) {
  // The answerer gets only a weak reference, so holding it in cloudOffers_ does not keep the
  // server alive through a cycle.
  cloudOffers_ = CloudOfferAnswerer::install(main_, weak_from_this(), std::move(account), std::move(settings));
}

}  // namespace varnox
