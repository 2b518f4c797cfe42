// What follows a failed attempt or a broken session, the backoff, and the
// recovery after network changes and a return to the foreground.
#include <string>

#include "viewer/client/ClientTexts.hpp"
#include "viewer/client/VarnoxClientError.hpp"
#include "viewer/client/VarnoxClientInternals.hpp"

namespace varnox {
namespace {

// Retries after a failure continue while this many were made since the last session.
constexpr std::int64_t lastRetriedAttempt = 3;

std::string reconnectingText(const std::string& reason, VarnoxClient::Duration delay, std::int64_t attempt) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
  return reason + " \u2014 retrying in " + std::to_string(seconds) + "s (attempt " + std::to_string(attempt) +
         ")\u2026";
}

}  // namespace

void VarnoxClient::establishmentFailed(const std::exception_ptr& error, std::uint64_t generation,
                                       const AttemptTask* task) {
  // Everything runs here on the network queue, so a newer attempt or a
  // disconnect cannot slip in between this check and the decision.
  if (!isCurrent(generation, task)) return;
  const std::string text = errorText(error);
  if (autoReconnectEnabled() && !isFinalEstablishmentError(error) && reconnectAttempts_ <= lastRetriedAttempt)
    return scheduleReconnect(text);
  failWithTeardown(text);
}

void VarnoxClient::failWithTeardown(const std::string& text) {
  // Nothing of a failed session stays behind: a channel left installed would
  // report its closing as a loss and restart what already failed.
  teardownSocketsOnNetQueue();
  notifyPhase(ConnectionPhase::failed(text));
}

void VarnoxClient::handleConnectionLost() {
  if (isStopped()) return;
  if (autoReconnectEnabled()) return scheduleReconnect(std::string(ClientTexts::connectionInterrupted));
  failWithTeardown(std::string(ClientTexts::connectionLost));
}

// A host that says goodbye meant to end the session: reconnecting by itself
// would undo its user's Disconnect, and two viewers of one host would take it
// from each other for ever. The viewer comes back only when its user retries.
void VarnoxClient::handleHostGoodbye() {
  if (isStopped()) return;
  failWithTeardown(std::string(ClientTexts::hostEndedSession));
}

void VarnoxClient::scheduleReconnect(const std::string& reason) {
  if (isStopped() || !currentHost_ || !lastRequest_) return;
  teardownSocketsOnNetQueue();
  if (reconnectTask_) reconnectTask_->cancel();
  reconnectTask_.reset();
  const std::int64_t attempt = ++reconnectAttempts_;
  if (attempt > static_cast<std::int64_t>(tunables_.backoff.size())) {
    notifyPhase(ConnectionPhase::failed(reason));
    return;
  }
  const Duration delay = tunables_.backoff[static_cast<std::size_t>(attempt - 1)];
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(stateLock_);
    generation = ++sessionGeneration_;
  }
  notifyPhase(ConnectionPhase::reconnecting(reconnectingText(reason, delay, attempt)));
  auto task = std::make_shared<AttemptTask>();
  reconnectTask_ = task;
  auto wait = std::make_shared<platform::DispatchTimer>(
      netQueue_, delay, Duration::zero(), [weak = weak_from_this(), task, generation] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation, task.get())) return;
        // The request as it is now: a resize made while waiting is carried.
        self->startEstablishment(*self->currentHost_, *self->lastRequest_, generation, task);
      });
  task->setCanceller([wait] { wait->cancel(); });
}

void VarnoxClient::reconnectIfPossible() {
  netQueue_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->reconnectNowOnNetQueue();
  });
}

void VarnoxClient::reconnectNowOnNetQueue() {
  if (isStopped() || !currentHost_ || !lastRequest_) return;
  if (reconnectTask_) reconnectTask_->cancel();
  reconnectTask_.reset();
  if (connectTask_) connectTask_->cancel();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(stateLock_);
    generation = ++sessionGeneration_;
  }
  notifyPhase(ConnectionPhase::reconnecting("Reconnecting to " + currentHost_->name + "\u2026"));
  teardownSocketsOnNetQueue();
  connectTask_ = std::make_shared<AttemptTask>();
  startEstablishment(*currentHost_, *lastRequest_, generation, connectTask_);
}

void VarnoxClient::handleForegroundResume() {
  netQueue_.async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->isStopped()) return;
    if (!self->tcpConn_ && !self->currentChannel()) return self->reconnectNowOnNetQueue();
    const TimePoint probed = self->mediaClock_.now();
    const std::uint64_t generation = self->currentGeneration();
    self->sendUdpPacket(UdpKind::udpBind, {});
    self->sendPingOnNetQueue();
    // The key-frame pacing starts over: the picture may be long out of date.
    self->lastIdrRequestTime_.reset();
    self->sendMessageOnNetQueue({{"type", "request_idr"}});
    self->resumeWatchdog_ = std::make_unique<platform::DispatchTimer>(
        self->netQueue_, self->tunables_.resumeWatchdog, Duration::zero(), [weak, probed, generation] {
          auto client = weak.lock();
          if (!client || !client->isCurrent(generation)) return;
          if (!client->lastPongTime_ || probed > *client->lastPongTime_) client->reconnectNowOnNetQueue();
        });
  });
}

void VarnoxClient::startPathMonitor() {
  if (pathMonitor_) pathMonitor_->cancel();
  lastPathStatus_.reset();
  lastPathInterfaceCount_ = -1;
  pathMonitor_ = env_.pathMonitors(netQueue_.executor(), [weak = weak_from_this()](const platform::PathStatus& status) {
    if (auto self = weak.lock()) self->handlePathUpdate(status);
  });
}

void VarnoxClient::handlePathUpdate(const platform::PathStatus& status) {
  if (isStopped()) return;
  const bool changed = lastPathStatus_ && (status.satisfied != lastPathStatus_->satisfied ||
                                           status.interfaceCount != lastPathInterfaceCount_);
  // The host learns the viewer's address on the new path from the bind; the
  // direct road's socket first takes the source address of that path.
  if (changed && status.satisfied) {
    if (std::shared_ptr<platform::UdpConnection> udp = currentUdp()) udp->reconnect();
    sendUdpPacket(UdpKind::udpBind, {});
  }
  lastPathStatus_ = status;
  lastPathInterfaceCount_ = status.interfaceCount;
}

}  // namespace varnox
