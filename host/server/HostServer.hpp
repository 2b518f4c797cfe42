#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/KeychainStore.hpp"
#include "host/server/AuthorizedPeers.hpp"
#include "host/server/CloudOfferAnswerer.hpp"
#include "host/server/HostAccessPin.hpp"
#include "host/server/HostAccountDirectory.hpp"
#include "host/server/HostMedia.hpp"
#include "host/server/HostReliableChannel.hpp"
#include "host/server/HostSessionOwner.hpp"
#include "host/server/MediaFlow.hpp"
#include "host/server/MediaFlowQueue.hpp"
#include "host/server/PairingWindow.hpp"
#include "platform/base/MonotonicClock.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/dispatch/Observable.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/system/SleepInhibitor.hpp"

namespace varnox {

class ActiveHostSession;
class MediaPort;

namespace platform {
class TcpListener;
}

// A port to listen on: a given one, 0 standing for the production port, or
// any free port the system picks (for tests). The listeners report the port
// they really took, which the pairing link and the handshake replies carry.
class ListenPort {
 public:
  static ListenPort fixed(std::uint16_t port) { return ListenPort(port, false); }
  static ListenPort anyFree() { return ListenPort(0, true); }
  // The value to bind; 0 asks the system for a free port.
  std::uint16_t bindValue(std::uint16_t production) const { return anyFree_ ? 0 : (port_ == 0 ? production : port_); }

 private:
  ListenPort(std::uint16_t port, bool anyFree) : port_(port), anyFree_(anyFree) {}
  std::uint16_t port_;
  bool anyFree_;
};

// The process-wide host: the control and media listeners, the sessions in
// their handshake and the one active viewer, the pairing window and the
// authorised peers, the access PIN, and the observable state the menu, the
// dashboard and the pairing sheet show. Every member is read and written on
// the main executor, but for the authorised peers, which sessions also read
// on their queues under a lock, and what a new session is given (the
// identity, the name, the media port and the settings fixed at
// construction), which the listener's queue reads; sessions run on queues
// of their own and report back there.
class HostServer final : public std::enable_shared_from_this<HostServer>, public HostSessionOwner {
  struct Passkey {};

 public:
  static constexpr std::uint16_t productionControlPort = 48110;
  static constexpr std::uint16_t productionMediaPort = 48111;
  static constexpr std::size_t maxPendingTcpSessions = 32;
  static constexpr std::size_t maxParkedFlows = 4;
  static constexpr std::string_view useVirtualDisplayKey = "varnox.mac.host.use_virtual_display";

  struct Setup {
    platform::MainExecutor* main = nullptr;
    KeychainStore* keychain = nullptr;
    platform::DefaultsStore* defaults = nullptr;
    // Absent while the program has no cloud account service.
    std::shared_ptr<HostAccountDirectory> account;
    std::shared_ptr<HostMediaFactory> media;
    platform::MonotonicClock* clock = &platform::MonotonicClock::system();
    ListenPort controlPort = ListenPort::fixed(0);
    ListenPort mediaPort = ListenPort::fixed(0);
    const platform::InterfaceEnumerator* interfaces = &platform::InterfaceEnumerator::system();
    // The computer's name; empty gives HostTexts::defaultHostName.
    std::string hostName;
    // Where received files go.
    std::filesystem::path receiveFolder;
    // Holds off sleep while hosting.
    std::function<platform::SleepInhibitor()> keepAwake;
    std::chrono::steady_clock::duration handshakeTimeout = std::chrono::seconds(10);

    // The stores, the computer's name, the download folder and logind of
    // this machine; the caller gives the main executor and the services.
    // Without a media factory, sessions use this machine's own display,
    // sound server and input (SystemHostMediaFactory).
    static Setup forThisComputer(platform::MainExecutor& main, std::shared_ptr<HostAccountDirectory> account,
                                 std::shared_ptr<HostMediaFactory> media);
  };

  static std::shared_ptr<HostServer> create(Setup setup);
  // The process-wide instance: made once by the application at start-up,
  // then reached from everywhere; it lives until the process ends.
  static void makeShared(Setup setup);
  static HostServer& shared();

  HostServer(Passkey, Setup setup);
  ~HostServer() override;
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Observable state.
  const platform::Observable<bool>& isListening() const { return isListening_; }
  const platform::Observable<std::optional<std::string>>& activeClientId() const { return activeClientId_; }
  const platform::Observable<std::optional<std::string>>& activeClientName() const { return activeClientName_; }
  // "2560×1440 @ 2.0x"; empty while nothing streams.
  const platform::Observable<std::string>& activeResolutionText() const { return activeResolutionText_; }
  const platform::Observable<double>& activeFps() const { return activeFps_; }
  const platform::Observable<bool>& useVirtualDisplay() const { return useVirtualDisplay_; }
  const platform::Observable<std::optional<std::string>>& activePairingPin() const { return activePairingPin_; }
  const platform::Observable<std::optional<std::string>>& activePairingURI() const { return activePairingURI_; }
  // On the wall clock, for display; the window itself ends on the monotonic clock.
  const platform::Observable<std::optional<std::chrono::system_clock::time_point>>& pairingPinExpiresAt() const {
    return pairingPinExpiresAt_;
  }
  const platform::Observable<std::string>& hostFingerprint() const { return hostFingerprint_; }
  const platform::Observable<bool>& hasAccessPin() const { return hasAccessPin_; }
  // "lan", "direct_p2p" or "relay"; empty while no viewer is active.
  const platform::Observable<std::string>& activeTransportTier() const { return activeTransportTier_; }
  const platform::Observable<std::string>& lastStatusNote() const { return lastStatusNote_; }
  const platform::Observable<bool>& pendingShowPairingQRSheet() const { return pendingShowPairingQRSheet_; }

  // Every assignment is stored, also of the value it already has.
  void setUseVirtualDisplay(bool enabled);
  void setPendingShowPairingQRSheet(bool pending) { pendingShowPairingQRSheet_.set(pending); }

  // Opens both listeners and holds off sleep; does nothing while listening
  // or starting. Listening is reported once the listeners are ready.
  void start();
  // Ends every session, drops parked flows, closes the listeners, lets
  // sleep go and reports "Remote access paused".
  void stop();
  // Ends the active viewer's session with a goodbye: the viewer stays away
  // until its user retries.
  void kickActiveClient();

  // Sessions admitted that are still in their handshake.
  std::size_t handshakingSessionCount() const { return pendingSessions_.size(); }
  // The ports really listened on; 0 while not listening.
  std::uint16_t controlPort() const { return listeningControlPort_; }
  std::uint16_t mediaPort() const { return listeningMediaPort_.load(); }

  // Pairing window and authorised peers.
  void startPairingWindow(double ttlSeconds);
  std::optional<std::string> activeValidPin() override;
  PairingVerdict verifyAndConsumePairingPin(const PairingAttempt& attempt) override;
  void recordPairingFailure() override;
  void consumePin();
  std::optional<platform::Key32> lookupAuthorizedPeerKey(const std::string& clientId) override;
  // Forgets the peer and ends its session if it is the active viewer.
  void revokeAuthorizedPeer(const std::string& clientId);
  // The identifiers of the paired viewers, in order, for the host card's list.
  const platform::Observable<std::vector<std::string>>& pairedPeerIds() const { return pairedPeerIds_; }

  // Access PIN. setAccessPin throws DomainError "VarnoxHost": code 1 for a
  // PIN of the wrong length, code 2 when it could not be stored.
  bool requiresAccessPin() const override { return hasAccessPin_.get(); }
  void setAccessPin(std::string_view pin);
  void clearAccessPin();
  std::optional<int> checkPinLockoutRemaining() override;
  bool verifyAccessPin(const std::string& pin) override;

  // A session over a cloud link's reliable channel, admitted without the
  // handshake limit of TCP connections.
  void admitReliableChannel(std::shared_ptr<HostReliableChannel> channel);
  // Answers the connection offers that the account relays to this computer,
  // from now on while the server lives. On the main thread.
  void answerCloudOffers(std::shared_ptr<VarnoxAccountManager> account, CloudOfferAnswerer::Settings settings = {});

  // HostSessionOwner.
  platform::MainExecutor& mainExecutor() override { return main_; }
  bool promoteActiveSession(const std::shared_ptr<ActiveHostSession>& session, const std::string& clientId,
                            const std::string& transportTier) override;
  void sessionEnded(const ActiveHostSession* session) override;
  void reportResolution(const ActiveHostSession* session, const std::string& text) override;
  void reportFrameRate(const ActiveHostSession* session, double fps) override;

 private:
  struct Listeners;

  // On the listener's queue.
  void handleIncomingTcp(platform::UniqueFd connection);
  void handleIncomingUdp(std::shared_ptr<MediaFlow> flow);
  void listenerReady(std::uint64_t generation);
  void listenerFailed(std::uint64_t generation, const std::string& description);
  // What every new session starts from, however its viewer reached us
  // (an ActiveHostSession::Setup); any thread.
  template <typename Setup>
  Setup sessionSetup();
  void addPending(const std::shared_ptr<ActiveHostSession>& session);
  void removePending(const ActiveHostSession* session);
  void clearActiveDisplayState();
  void closeListeners();
  void closePairingWindowState();
  std::string pairingLink(const std::string& pin) const;

  template <typename F>
  void onMain(F work);

  platform::MainExecutor& main_;
  KeychainStore& keychain_;
  platform::DefaultsStore& defaults_;
  std::shared_ptr<HostAccountDirectory> account_;
  std::shared_ptr<HostMediaFactory> media_;
  platform::MonotonicClock& clock_;
  const ListenPort controlPortChoice_;
  const ListenPort mediaPortChoice_;
  const platform::InterfaceEnumerator& interfaces_;
  const std::filesystem::path receiveFolder_;
  const std::function<platform::SleepInhibitor()> keepAwake_;
  const std::chrono::steady_clock::duration handshakeTimeout_;

  platform::Observable<bool> isListening_;
  platform::Observable<std::optional<std::string>> activeClientId_;
  platform::Observable<std::optional<std::string>> activeClientName_;
  platform::Observable<std::string> activeResolutionText_;
  platform::Observable<double> activeFps_;
  platform::Observable<bool> useVirtualDisplay_;
  platform::Observable<std::optional<std::string>> activePairingPin_;
  platform::Observable<std::optional<std::string>> activePairingURI_;
  platform::Observable<std::optional<std::chrono::system_clock::time_point>> pairingPinExpiresAt_;
  platform::Observable<std::string> hostFingerprint_;
  platform::Observable<bool> hasAccessPin_;
  platform::Observable<std::string> activeTransportTier_;
  platform::Observable<std::string> lastStatusNote_;
  platform::Observable<bool> pendingShowPairingQRSheet_;
  platform::Observable<std::vector<std::string>> pairedPeerIds_;

  platform::DispatchQueue serverQueue_;
  // Fixed at construction: the listener's queue reads them for each session.
  const std::shared_ptr<const platform::Ed25519PrivateKey> identity_;
  const std::string hostName_;
  std::unique_ptr<Listeners> listeners_;
  // Counts the listener pairs opened, so that reports of replaced ones are ignored.
  std::uint64_t listenerGeneration_ = 0;
  bool listenersStarting_ = false;
  std::uint16_t listeningControlPort_ = 0;
  // The media port the sessions announce; the listener's queue reads it too.
  std::atomic<std::uint16_t> listeningMediaPort_{0};
  std::shared_ptr<ActiveHostSession> activeSession_;
  std::map<const ActiveHostSession*, std::shared_ptr<ActiveHostSession>> pendingSessions_;
  // The sessions in pendingSessions_ and those the listener admitted on
  // their way there: the listener's queue reads it for the limit.
  std::atomic<std::size_t> pendingCount_{0};
  MediaFlowQueue earlyUdpConns_{maxParkedFlows};
  // Read by sessions on their queues as well, so guarded.
  mutable std::mutex peersLock_;
  AuthorizedPeers authorizedPeers_;
  PairingWindow pairingWindow_;
  HostAccessPin accessPin_;
  platform::SleepInhibitor hostActivity_;
  bool holdingActivity_ = false;
  // Last, so that its offers stop before anything they reach goes.
  std::shared_ptr<CloudOfferAnswerer> cloudOffers_;
};

}  // namespace varnox
