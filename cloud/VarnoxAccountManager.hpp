#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/AppleCallbackListener.hpp"
#include "cloud/CloudError.hpp"
#include "cloud/CloudNegotiationTable.hpp"
#include "cloud/CloudTimers.hpp"
#include "cloud/DeviceDescription.hpp"
#include "cloud/GoogleOAuthFlow.hpp"
#include "cloud/MainLink.hpp"
#include "cloud/SignalingMessage.hpp"
#include "cloud/WebAuthSession.hpp"
#include "core/cloud/CloudAuthResponse.hpp"
#include "core/cloud/CloudConnectAnswer.hpp"
#include "core/cloud/CloudConnectOfferAck.hpp"
#include "core/cloud/CloudDevice.hpp"
#include "core/cloud/CloudIncomingConnect.hpp"
#include "core/cloud/CloudMeResponse.hpp"
#include "core/cloud/CloudTransportCandidate.hpp"
#include "core/cloud/CloudUser.hpp"
#include "core/cloud/RelayGrant.hpp"
#include "core/codec/JsonText.hpp"
#include "core/model/HostProfile.hpp"
#include "core/store/KeychainStore.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/dispatch/Observable.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/http/WebSocketConnection.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/system/BrowserOpener.hpp"

namespace varnox {

// The program's one view of the cloud account: the signed-in user and its
// tokens, the account's device directory, the STUN servers to use, the
// signalling WebSocket, and the callbacks through which connection offers
// reach the host server.
//
// Everything here runs on the main thread: every operation is called there
// and every completion runs there. Operations wait for the network without
// blocking it; between those waits they run without interruption, so no lock
// guards the state. Work still under way when the manager goes away is
// dropped, never completed.
class VarnoxAccountManager : public std::enable_shared_from_this<VarnoxAccountManager> {
 public:
  // The keychain items of the signed-in account.
  static constexpr std::string_view accessTokenItem = "varnox.cloud.access_token";
  static constexpr std::string_view refreshTokenItem = "varnox.cloud.refresh_token";
  static constexpr std::string_view userItem = "varnox.cloud.user";

  // What the manager works with. Production fills it from the build's
  // settings; tests point it at the stand-in cloud and a clock of their own.
  struct Environment {
    platform::MainExecutor* main = nullptr;
    KeychainStore* keychain = nullptr;
    std::string apiBaseURL;
    std::string defaultStunServer;
    std::shared_ptr<platform::HttpClient> http;
    std::shared_ptr<platform::WebSocketClient> webSockets;
    std::shared_ptr<CloudTimers> timers;
    const platform::InterfaceEnumerator* interfaces = nullptr;
    DeviceDescription device;
    // The port this device's host receives media on, published with its LAN addresses.
    std::uint16_t mediaUdpPort = 48111;
    // Each REST request as a whole, and its longest silent step.
    std::chrono::milliseconds requestTimeout{60'000};
    std::chrono::milliseconds requestIdleTimeout{15'000};
    // Google's endpoints and this program's client; the browser session that
    // Google's page runs in; the browser that shows Apple's start page and the
    // limits of its loopback listener.
    GoogleOAuthSettings google;
    std::shared_ptr<WebAuthSession> webAuth;
    std::shared_ptr<platform::BrowserOpener> browser;
    AppleListenerTimings appleListener;

    // The keychain, the cloud settings, the system's trust store, the
    // monotonic clock and the machine's interfaces.
    static Environment production(platform::MainExecutor& main);
  };

  // The process-wide manager, made on first use with the application's main
  // executor and kept until the process ends.
  static VarnoxAccountManager& shared(platform::MainExecutor& main);
  // A manager of its own: restores the signed-in user and the tokens from the
  // keychain; touches no network.
  static std::shared_ptr<VarnoxAccountManager> create(Environment environment);

  // Closes the signalling socket without a sign-out; drops pending work.
  ~VarnoxAccountManager();
  VarnoxAccountManager(const VarnoxAccountManager&) = delete;
  VarnoxAccountManager& operator=(const VarnoxAccountManager&) = delete;

  // Observable state; observers hear of real changes only, on the main thread.
  platform::Observable<std::optional<CloudUser>> user;
  platform::Observable<std::vector<CloudDevice>> devices;
  // Host-and-port texts; replaced only by a non-empty list, never reset.
  platform::Observable<std::vector<std::string>> stunServers;
  // True from the current socket's first directory snapshot until it fails or closes.
  platform::Observable<bool> wsConnected;
  platform::Observable<bool> isBusy;
  platform::Observable<std::optional<std::string>> lastError;

  // This device's client identifier, under which it is registered.
  const std::string& localDeviceId() const { return localDeviceId_; }

  // A user and an access token (also an empty one) are held.
  bool isSignedIn() const;

  // Installed by the host server: one call per incoming connection offer.
  std::function<void(const CloudIncomingConnect&)> onIncomingConnect;
  // Told of every reply to this device's own offers, matched or not.
  std::function<void(const CloudConnectOfferAck&)> onConnectOfferAck;
  std::function<void(const CloudConnectAnswer&)> onConnectAnswer;
  // Session identifier, error code, message.
  std::function<void(const std::string&, const std::string&, const std::string&)> onConnectError;

  using Done = std::function<void()>;
  // Null on success.
  using Finished = std::function<void(std::exception_ptr)>;

  using CloudNegotiationResult = varnox::CloudNegotiationResult;
  using Negotiated = std::function<void(platform::Outcome<CloudNegotiationResult>)>;

  // Offers a session to another device of the account over the signalling
  // socket and completes once, on the main thread, when both the cloud's
  // acknowledgement and the host's answer are in (in either order), or with
  // a "VarnoxCloud" error: 401 when not signed in (nothing is sent), 403
  // when the host declines, 400 when the cloud reports a failure, 408 when
  // `timeoutSeconds` pass first.
  void negotiateCloudSession(std::string targetDeviceId, std::vector<CloudTransportCandidate> candidates,
                             std::string punchNonceB64, double timeoutSeconds, Negotiated done);
  // The viewer's "connect_request", as the negotiation sends it.
  void sendConnectRequest(const std::string& sessionId, const std::string& targetDeviceId,
                          const std::string& punchNonceB64, const std::vector<CloudTransportCandidate>& candidates);
  // The host's "connect_answer" to an offer; "reason" only when one is
  // given. Dropped when there is no socket; never reports.
  void sendConnectAnswer(const std::string& sessionId, const std::string& viewerDeviceId,
                         const std::vector<CloudTransportCandidate>& candidates, bool accepted,
                         const std::optional<std::string>& reason);

  // E-mail accounts. Each completes once on the main thread, null on
  // success, else with the request's error or the unreadable-reply error.
  // Registration and login sign in and then run syncDeviceAndConnect; the
  // address and the name are trimmed, passwords never. `isBusy` is true
  // while registration, login and deletion run.
  void registerEmail(const std::string& email, const std::string& password, const std::optional<std::string>& name,
                     Finished finished);
  void loginEmail(const std::string& email, const std::string& password, Finished finished);
  // An empty current password is not sent. New tokens in the reply replace
  // the held ones (a new refresh token reopens the signalling socket).
  void setPassword(const std::string& password, const std::optional<std::string>& currentPassword, Finished finished);
  // Signs out locally once the cloud has deleted the account.
  void deleteAccount(Finished finished);

  // Sign-in with an identity provider. `isBusy` is true while each runs;
  // failures reach `finished` only (never `lastError`). Google's may fail
  // with the browser session's cancel error (isWebAuthCancelled), which the
  // caller does not show.
  void signInWithGoogle(Finished finished);
  void linkGoogle(Finished finished);
  void signInWithAppleWeb(Finished finished);
  void linkAppleWeb(Finished finished);
  void signInWithOAuth(const std::string& provider, const std::string& idToken,
                       const std::optional<std::string>& authorizationCode, const std::optional<std::string>& name,
                       Finished finished);
  // Links the provider to the signed-in account, then refreshes the account.
  void linkOAuth(const std::string& provider, const std::string& idToken,
                 const std::optional<std::string>& authorizationCode, Finished finished);
  // The Cancel of a Google sign-in that waits for the browser: it fails with
  // the cancel error. Nothing when none waits.
  void cancelWebAuthSession();

  // The user, the directory and the STUN servers from "/v1/me". A failure
  // that a token refresh cannot mend sets `lastError`; nothing signs out.
  void refreshMe(Done done = {});

  // What this device announces; sent with the next registration.
  void configureLocalPresence(std::string role, bool hostEnabled, bool accessPinEnabled);
  // Stores the flag and, while signed in, tells the cloud, then refreshes
  // the directory. Failures are silent.
  void setLocalHostEnabled(bool enabled, Done done = {});
  void setLocalAccessPinEnabled(bool enabled, Done done = {});
  // A blank name (after trimming) sends nothing and succeeds; a refused
  // rename hands the request's error to `finished`.
  void renameDevice(const std::string& deviceId, const std::string& name, Finished finished);
  // Takes the device off the directory whatever the cloud answers.
  void removeDevice(const std::string& deviceId, Done done = {});
  // The directory's desktop hosts other than this device.
  std::vector<CloudDevice> remoteComputers() const;
  static HostProfile hostProfile(const CloudDevice& device);

  // Closes any current socket and, with an access token, opens a new one.
  void connectWebSocket();
  void disconnectWebSocket();
  // Best effort to have a ready socket (probing one that claims to be);
  // never fails, the caller's own exchange tells the outcome.
  void ensureLiveWebSocket(Done done);

  // Signs out locally at once (socket closed, user, directory and tokens
  // cleared in memory and keychain), then tells the cloud, ignoring its answer.
  void signOut(Done done = {});
  // The steps after every sign-in: register this device, refresh the
  // account, open the signalling socket.
  void syncDeviceAndConnect(Done done = {});
  // Resumes the cloud session at start-up when signed in.
  void startIfSignedIn(Done done = {});

 private:
  struct RefreshFlight;
  // The receive loop or the keep-alive loop of one socket. Cancelling it ends
  // the loop at its next step and cuts short the sleep it is in.
  struct Loop {
    bool cancelled = false;
    std::shared_ptr<CloudTimers::Timer> sleep;

    void cancel() {
      cancelled = true;
      // The sleep's callback holds the loop; letting go of the sleep ends that cycle.
      if (sleep) sleep->cancel();
      sleep.reset();
    }
  };

  explicit VarnoxAccountManager(Environment environment);
  void restoreFromKeychain();

  // REST.
  void sendRequest(std::string method, std::string path, std::optional<nlohmann::json> body, bool auth,
                   bool allowRefreshRetry, std::function<void(platform::Outcome<std::string>)> done);
  void onReply(std::string method, std::string path, std::optional<nlohmann::json> body, bool auth,
               bool allowRefreshRetry, platform::Outcome<platform::HttpResponse> reply,
               std::function<void(platform::Outcome<std::string>)> done);
  // A request whose reply must decode as T; a reply that does not fails with
  // the unreadable-reply error.
  template <typename T>
  void getJSON(std::string path, std::function<void(platform::Outcome<T>)> done);
  template <typename T>
  void postJSON(std::string path, nlohmann::json body, bool auth, std::function<void(platform::Outcome<T>)> done);
  template <typename T>
  static platform::Outcome<T> decodedReply(platform::Outcome<std::string> reply);
  void tryRefreshTokens(std::function<void(bool)> done);
  void applyAuth(const CloudAuthResponse& response);
  void applyMe(const CloudMeResponse& me);

  // Devices.
  void registerOrUpdateThisDevice(Done done);
  void pushFlag(std::string_view key, bool value, Done done);
  // The flags the cloud has not acknowledged as they are now, sent again.
  void resendUnacknowledgedFlags();
  struct FlagState;
  void flagAnswered(FlagState& flag, std::uint64_t epoch, bool acknowledged, bool value);
  void resendIfUnacknowledged(FlagState& flag);
  bool currentValue(const FlagState& flag) const;

  // Signalling.
  void receiveWebSocketLoop(const std::shared_ptr<platform::WebSocketConnection>& socket,
                            const std::shared_ptr<Loop>& loop);
  void onReceived(const std::shared_ptr<platform::WebSocketConnection>& socket, const std::shared_ptr<Loop>& loop,
                  platform::Outcome<platform::WebSocketMessage> received);
  void keepAlive(const std::shared_ptr<Loop>& loop);
  void sendWsJSON(const nlohmann::json& message);
  void setSocketFlags(bool ready);
  void waitForWebSocketReady(std::chrono::milliseconds timeout, Done done);
  void flushWsReadyWaiters();
  void probeWebSocketPing(const std::shared_ptr<platform::WebSocketConnection>& socket,
                          std::chrono::milliseconds timeout, std::function<void(bool)> done);
  void reconnectAndWait(Done done);
  void handleSignalingText(std::string_view text);
  void handleMessage(signaling::Message message);
  // Where the replies to this device's own connection offers enter, before
  // their callbacks run.
  void handleOfferAck(const CloudConnectOfferAck& ack);
  void handleConnectAnswer(const CloudConnectAnswer& answer);
  void handleConnectError(const std::string& sessionId, const std::string& code, const std::string& message);
  // Sign-in.
  // Marks the manager busy (clearing the last error) until `finished` runs.
  Finished busyUntilDone(Finished finished);
  // A sign-in reply of the sign-in begun at `epoch`: decoded, applied and
  // followed by syncDeviceAndConnect, unless a sign-out came in between.
  void completeSignIn(std::uint64_t epoch, platform::Outcome<std::string> reply, Finished finished);
  void clearSignIn();
  void acquireGoogleIdToken(std::function<void(platform::Outcome<std::string>)> done);
  void runWebAuthSession(const std::string& url, const std::string& callbackScheme, WebAuthSession::Completion done);
  void acquireAppleWebOAuthTokens(std::function<void(platform::Outcome<AppleWebOAuthResult>)> done);

  // Runs the callback on the main thread after the current work item, if
  // this manager still exists then: for operations that end at once.
  void later(Done done);
  // A completion for another thread that hops back to the main thread and
  // runs only while this manager exists.
  template <typename... Args>
  std::function<void(Args...)> onMain(std::type_identity_t<std::function<void(VarnoxAccountManager&, Args...)>> work) {
    return [link = mainLink_, weak = weak_from_this(), work = std::move(work)](Args... args) {
      link->post([weak, work, args...] {
        if (auto self = weak.lock()) work(*self, args...);
      });
    };
  }

  Environment env_;
  std::shared_ptr<MainLink> mainLink_;
  std::string localDeviceId_;
  std::optional<std::string> accessToken_;
  std::optional<std::string> refreshToken_;
  // Changes at every sign-out, so that a reply or a token refresh begun
  // before it cannot bring the account back.
  std::uint64_t signInEpoch_ = 0;
  std::shared_ptr<RefreshFlight> refreshInFlight_;

  std::string currentRole_ = "viewer";
  bool currentHostEnabled_ = false;
  bool currentAccessPinEnabled_ = false;
  // What the cloud holds of one of this device's two flags.
  struct FlagState {
    std::string_view key = {};
    // As the cloud last acknowledged it, by a registration or a change of
    // the flag; none before it did, and after a sign-out.
    std::optional<bool> acknowledged = std::nullopt;
    // Registrations and changes sent and not answered yet.
    int inFlight = 0;
    // The socket came back while a change was under way: should that change
    // fail, the flag is sent again when it does.
    bool recheck = false;
  };
  FlagState hostFlag_{"host_enabled"};
  FlagState accessPinFlag_{"access_pin_enabled"};

  std::shared_ptr<platform::WebSocketConnection> wsTask_;
  std::shared_ptr<Loop> wsLoopTask_;
  std::shared_ptr<Loop> pingTask_;
  double wsReconnectBackoffSecs_ = 3.0;
  bool wsReady_ = false;
  std::vector<Done> wsReadyWaiters_;

  CloudNegotiationTable pendingNegotiations_;
  // The Apple listeners that run, each on a thread of its own.
  std::map<std::uint64_t, platform::BlockingTask> appleListeners_;
  std::uint64_t nextAppleListener_ = 0;
};

template <typename T>
platform::Outcome<T> VarnoxAccountManager::decodedReply(platform::Outcome<std::string> reply) {
  if (!reply.ok()) return platform::Outcome<T>::failure(reply.error());
  std::optional<T> value = decodeJsonText<T>(reply.get());
  if (!value) return platform::Outcome<T>::failure(std::make_exception_ptr(unreadableReplyError()));
  return platform::Outcome<T>::success(std::move(*value));
}

template <typename T>
void VarnoxAccountManager::getJSON(std::string path, std::function<void(platform::Outcome<T>)> done) {
  sendRequest(
      "GET", std::move(path), std::nullopt, true, true,
      [done = std::move(done)](platform::Outcome<std::string> reply) { done(decodedReply<T>(std::move(reply))); });
}

template <typename T>
void VarnoxAccountManager::postJSON(std::string path, nlohmann::json body, bool auth,
                                    std::function<void(platform::Outcome<T>)> done) {
  sendRequest(
      "POST", std::move(path), std::move(body), auth, true,
      [done = std::move(done)](platform::Outcome<std::string> reply) { done(decodedReply<T>(std::move(reply))); });
}

}  // namespace varnox
