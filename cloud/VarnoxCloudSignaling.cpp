// The signalling WebSocket: opening it, its keep-alive, reconnecting with a
// growing delay, readiness, the liveness probe, and the dispatch of what the
// cloud sends on it.

#include <algorithm>

#include "cloud/CloudAddresses.hpp"
#include "cloud/DeviceDirectory.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/JsonText.hpp"

namespace varnox {

using namespace std::chrono_literals;
using platform::Outcome;
using platform::WebSocketConnection;
using platform::WebSocketMessage;

namespace {

// Keeps one signalling socket open while signed in and turns its messages into directory updates,
// negotiation replies and hook calls. connectWebSocket replaces the current socket and starts a
// receive loop and a keep-alive loop, each with its own cancel mark. The socket counts as ready
// only when a directory snapshot arrives, which also releases those waiting. A receive failure
// leads to a token refresh and a delayed reconnect, while ensureLiveWebSocket serves callers who
// need a working socket now.
constexpr auto keepAliveInterval = 25s;
constexpr auto probeTimeout = 1500ms;
// ensureLiveWebSocket can use this twice after a failed probe: 1.5 + 3 + 3 = 7.5 seconds at worst,
// besides the token refresh.
constexpr auto readyTimeout = 3s;
constexpr double firstReconnectDelaySecs = 3.0;
constexpr double maxReconnectDelaySecs = 30.0;

// Joins several lambdas into one object for std::visit. A message kind that no handler accepts is
// then a compile error, not a message silently dropped.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

// Keeps the plain flag and the published one equal; changing only one would mislead
// ensureLiveWebSocket, which reads both.
void VarnoxAccountManager::setSocketFlags(bool ready) {
  wsReady_ = ready;
  wsConnected.set(ready);
}

// The old socket goes first, even when no token or URL is there to open a new one; in that case
// the manager stays disconnected.
void VarnoxAccountManager::connectWebSocket() {
  disconnectWebSocket();
  if (!accessToken_) return;
  std::optional<std::string> url = CloudAddresses::webSocketUrl(env_.apiBaseURL, localDeviceId_, currentRole_);
  if (!url) return;
  platform::WebSocketRequest request;
  request.url = std::move(*url);
  request.headers.emplace_back("Authorization", "Bearer " + *accessToken_);
  request.timeout = env_.requestTimeout;
  std::shared_ptr<WebSocketConnection> socket = env_.webSockets->connect(std::move(request));
  wsTask_ = socket;
  // An opened connection is not yet ready; the first directory snapshot sets the flags.
  setSocketFlags(false);
  // A new object for each connection, so cancelling the old loop can never stop the new one.
  wsLoopTask_ = std::make_shared<Loop>();
  receiveWebSocketLoop(socket, wsLoopTask_);
  pingTask_ = std::make_shared<Loop>();
  keepAlive(pingTask_);
}

void VarnoxAccountManager::disconnectWebSocket() {
  // Both loops are cancelled before the socket closes, so a receive that fails because of the
  // close does not start a reconnect. Those waiting for readiness stay queued and can be served by
  // the next socket.
  if (pingTask_) pingTask_->cancel();
  pingTask_.reset();
  if (wsLoopTask_) wsLoopTask_->cancel();
  wsLoopTask_.reset();
  if (wsTask_) wsTask_->close();
  wsTask_.reset();
  setSocketFlags(false);
}

void VarnoxAccountManager::receiveWebSocketLoop(const std::shared_ptr<WebSocketConnection>& socket,
                                                const std::shared_ptr<Loop>& loop) {
  if (loop->cancelled) return;
  // The callback holds the socket weakly, so that a pending receive does not itself keep a dropped
  // socket alive.
  std::weak_ptr<WebSocketConnection> weakSocket = socket;
  socket->receive(onMain<Outcome<WebSocketMessage>>(
      [weakSocket, loop](VarnoxAccountManager& self, Outcome<WebSocketMessage> received) {
        if (std::shared_ptr<WebSocketConnection> current = weakSocket.lock()) {
          self.onReceived(current, loop, std::move(received));
        }
      }));
}

void VarnoxAccountManager::onReceived(const std::shared_ptr<WebSocketConnection>& socket,
                                      const std::shared_ptr<Loop>& loop, Outcome<WebSocketMessage> received) {
  // A socket that was closed or replaced has no say any more: neither its
  // last messages nor its failure touch the state of the one after it.
  if (loop->cancelled) return;
  if (received.ok()) {
    const WebSocketMessage& message = received.get();
    if (message.text) handleSignalingText(message.data);
    // Each receive yields one message, so the next is requested here. If handling this one
    // replaced the socket, the loop is cancelled by now and the call does nothing.
    return receiveWebSocketLoop(socket, loop);
  }
  if (wsTask_ == socket) setSocketFlags(false);
  if (!isSignedIn()) return;
  // An expired token may be why the socket failed. The result is ignored, since a plain network
  // fault also calls for another try.
  tryRefreshTokens([this, loop](bool) {
    double delay = wsReconnectBackoffSecs_;
    // The delay is read before it grows. After a snapshot the waits are 3, 5.4, 9.72 and about
    // 17.5 seconds, then 30, as 31.5 would pass the limit.
    wsReconnectBackoffSecs_ = std::min(delay * 1.8, maxReconnectDelaySecs);
    // The refresh takes time, and another caller may have reconnected meanwhile; a second
    // reconnect would tear down that socket.
    if (loop->cancelled) return;
    loop->sleep = env_.timers->schedule(
        CloudTimers::reconnect, std::chrono::duration_cast<CloudTimers::Duration>(std::chrono::duration<double>(delay)),
        onMain<>([loop](VarnoxAccountManager& self) {
          if (!loop->cancelled && self.isSignedIn()) self.connectWebSocket();
        }));
  });
}

// A one-shot timer that sets itself again after each ping, so the first ping goes out 25 seconds
// after connecting.
void VarnoxAccountManager::keepAlive(const std::shared_ptr<Loop>& loop) {
  loop->sleep =
      env_.timers->schedule(CloudTimers::keepAlive, keepAliveInterval, onMain<>([loop](VarnoxAccountManager& self) {
                              if (loop->cancelled) return;
                              self.sendWsJSON(nlohmann::json{{"type", "ping"}});
                              self.keepAlive(loop);
                            }));
}

// Without a socket, or with a message that cannot be written as JSON text, nothing is sent and the
// caller is not told. Callers that need delivery must check readiness first.
void VarnoxAccountManager::sendWsJSON(const nlohmann::json& message) {
  if (!wsTask_) return;
  std::optional<std::string> text = dumpJsonText(message);
  if (!text) return;
  std::weak_ptr<WebSocketConnection> sentOn = wsTask_;
  wsTask_->sendText(std::move(*text),
                    onMain<std::exception_ptr>([sentOn](VarnoxAccountManager& self, std::exception_ptr) {
                      // Only the socket that failed loses its flags, never the one after it.
                      std::shared_ptr<WebSocketConnection> failed = sentOn.lock();
                      if (failed && failed == self.wsTask_) self.setSocketFlags(false);
                    }));
}

// done runs on readiness and on time-out alike, so it has to look at wsReady_ itself. With
// 3-second waits begun at 0 and at 2, the first timer releases both at 3, the second after only
// one second.
void VarnoxAccountManager::waitForWebSocketReady(std::chrono::milliseconds timeout, Done done) {
  if (wsReady_) return later(std::move(done));
  wsReadyWaiters_.push_back(std::move(done));
  // Releases everyone waiting when it fires, also those who came later.
  env_.timers->schedule(CloudTimers::readiness, timeout,
                        onMain<>([](VarnoxAccountManager& self) { self.flushWsReadyWaiters(); }));
}

void VarnoxAccountManager::flushWsReadyWaiters() {
  // The list is taken out before anyone is called, because a waiter may queue a new wait, as
  // reconnectAndWait does, and growing the vector during the loop would invalidate it.
  std::vector<Done> waiters = std::move(wsReadyWaiters_);
  wsReadyWaiters_.clear();
  for (Done& waiter : waiters) {
    if (waiter) waiter();
  }
}

void VarnoxAccountManager::probeWebSocketPing(const std::shared_ptr<WebSocketConnection>& socket,
                                              std::chrono::milliseconds timeout, std::function<void(bool)> done) {
  // The pong and the time-out race on the main thread; the first decides.
  auto settled = std::make_shared<bool>(false);
  // Both callbacks hold copies of this closure, so the mark is shared through a pointer; a pong
  // after the time-out finds it set and is ignored.
  auto settle = [settled, done = std::move(done)](bool alive) {
    if (*settled) return;
    *settled = true;
    done(alive);
  };
  socket->ping(onMain<bool>([settle](VarnoxAccountManager&, bool alive) { settle(alive); }));
  env_.timers->schedule(CloudTimers::pingProbe, timeout, onMain<>([settle](VarnoxAccountManager&) { settle(false); }));
}

// A socket that looks ready may be dead without notice, so it is probed before use. done carries
// no verdict: it also runs when signed out or when reconnecting failed.
void VarnoxAccountManager::ensureLiveWebSocket(Done done) {
  if (!isSignedIn()) return later(std::move(done));
  if (wsTask_ && wsConnected.get() && wsReady_) {
    return probeWebSocketPing(wsTask_, probeTimeout, [this, done = std::move(done)](bool alive) {
      if (!alive) return reconnectAndWait(done);
      if (done) done();
    });
  }
  reconnectAndWait(std::move(done));
}

// Makes at most two attempts. The second follows only if the tokens could be renewed, since the
// same token would probably fail again.
void VarnoxAccountManager::reconnectAndWait(Done done) {
  auto finish = [done = std::move(done)] {
    if (done) done();
  };
  auto connectThenWait = [this, finish] {
    connectWebSocket();
    waitForWebSocketReady(readyTimeout, [this, finish] {
      if (wsReady_) return finish();
      tryRefreshTokens([this, finish](bool renewed) {
        if (!renewed) return finish();
        connectWebSocket();
        waitForWebSocketReady(readyTimeout, finish);
      });
    });
  };
  if (accessToken_) return connectThenWait();
  tryRefreshTokens([connectThenWait](bool) { connectThenWait(); });
}

void VarnoxAccountManager::handleSignalingText(std::string_view text) {
  std::optional<signaling::Message> message = signaling::parse(text);
  if (message) handleMessage(std::move(*message));
}

void VarnoxAccountManager::handleMessage(signaling::Message message) {
  // The message is a local copy passed as an lvalue, so the handlers may move its lists out.
  std::visit(
      Overloaded{
          [this](signaling::DirectorySnapshot& snapshot) {
            // Must be read before the flags are set, or it would always be false and changes made
            // while offline would not be sent again. A further snapshot on a ready socket resends
            // nothing.
            const bool reconnected = !wsReady_;
            setSocketFlags(true);
            wsReconnectBackoffSecs_ = firstReconnectDelaySecs;
            flushWsReadyWaiters();
            // A list missing from the snapshot leaves the stored one as it is; an empty list that
            // is present replaces it.
            if (snapshot.devices) devices.set(std::move(*snapshot.devices));
            if (snapshot.stunServers) stunServers.set(std::move(*snapshot.stunServers));
            if (reconnected) resendUnacknowledgedFlags();
          },
          [this](signaling::DevicePresence& presence) {
            // The directory is edited as a copy and set as a whole, so no half-made change is
            // published.
            std::vector<CloudDevice> directory = devices.get();
            DeviceDirectory::applyPresence(directory, presence);
            devices.set(std::move(directory));
          },
          [this](signaling::DeviceUpdated& updated) {
            std::vector<CloudDevice> directory = devices.get();
            DeviceDirectory::applyUpdate(directory, updated.device);
            devices.set(std::move(directory));
          },
          [this](signaling::DeviceRemoved& removed) {
            std::vector<CloudDevice> directory = devices.get();
            DeviceDirectory::remove(directory, removed.deviceId);
            devices.set(std::move(directory));
          },
          [this](CloudIncomingConnect& offer) {
            if (onIncomingConnect) onIncomingConnect(offer);
          },
          [this](CloudConnectOfferAck& ack) { handleOfferAck(ack); },
          [this](CloudConnectAnswer& answer) { handleConnectAnswer(answer); },
          [this](signaling::ConnectError& error) { handleConnectError(error.sessionId, error.code, error.message); },
      },
      message);
}

}  // namespace varnox
