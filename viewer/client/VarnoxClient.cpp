// The client object: its lifecycle, its currency rule and its reports.
#include "viewer/client/VarnoxClient.hpp"

#include <chrono>

#include "core/store/KeychainStore.hpp"
#include "viewer/client/VarnoxClientInternals.hpp"

namespace varnox {

namespace {

// A system clock set before 1970 yields a negative count, which would wrap to a huge unsigned
// number; it is reported as 0 instead.
std::uint64_t systemWallClockMicros() {
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

// Fills in what the caller left out, so the rest of the client can call these functions without
// testing them. The main executor and the media clock have to be set.
VarnoxClient::Environment completed(VarnoxClient::Environment environment) {
  VARNOX_CHECK(environment.main != nullptr && environment.mediaClock != nullptr);
  if (!environment.identity) environment.identity = [] { return KeychainStore::shared().loadOrCreateClientIdentity(); };
  if (!environment.wallClockMicros) environment.wallClockMicros = systemWallClockMicros;
  if (!environment.pathMonitors) {
    // The settle time is copied into the closure, which therefore holds no reference to this local
    // environment.
    environment.pathMonitors = [settle = environment.tunables.pathUpdateSettle](
                                   boost::asio::any_io_executor executor, platform::PathMonitor::UpdateHandler update) {
      return std::make_unique<platform::NetlinkPathMonitor>(std::move(executor), std::move(update), settle);
    };
  }
  return environment;
}

}  // namespace

// Passkey is private, so outside code has to come through here. That guarantees a shared_ptr
// owner, without which weak_from_this would give an empty pointer and queued work would silently
// do nothing.
std::shared_ptr<VarnoxClient> VarnoxClient::create(Environment environment) {
  return std::make_shared<VarnoxClient>(Passkey{}, std::move(environment));
}

// Initialization follows the declaration order in the class: env_ comes first because tunables_
// refers into it and mediaClock_ is taken from it. Moving env_ below them would bind both to an
// object that does not exist yet.
VarnoxClient::VarnoxClient(Passkey, Environment environment)
    : env_(completed(std::move(environment))),
      tunables_(env_.tunables),
      mediaClock_(*env_.mediaClock),
      netQueue_("app.varnox.net"),
      udpQueue_("app.varnox.udp"),
      media_(mediaClock_),
      mediaSink_(std::make_unique<MediaSink>(*this)) {}

VarnoxClient::~VarnoxClient() {
  // Nothing else holds the client now, so its fields are touched here
  // directly. Transfers hold no reference to it; they are stopped and joined.
  std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, platform::BlockingTask>> transfers;
  {
    std::lock_guard lock(transfersLock_);
    transfers = std::move(transfers_);
  }
  // All transfers are told to stop before the first join, so they wind down side by side rather
  // than one after another. The joins also run outside transfersLock_.
  for (auto& transfer : transfers) transfer.second.requestStop();
  for (auto& transfer : transfers) transfer.second.join();
  if (connectTask_) connectTask_->cancel();
  if (reconnectTask_) reconnectTask_->cancel();
  for (auto* timer : {&keepaliveTimer_, &staleFrameTimer_, &feedbackTimer_, &resumeWatchdog_})
    if (*timer) (*timer)->cancel();
  if (pathMonitor_) pathMonitor_->cancel();
  if (tcpConn_) tcpConn_->cancel();
  std::shared_ptr<ClientChannel> channel;
  std::shared_ptr<platform::UdpConnection> udp;
  {
    std::lock_guard lock(stateLock_);
    channel = std::move(rudpChannel_);
    udp = std::move(udpConn_);
  }
  if (udp) udp->cancel();
  if (channel) channel->close();
}

// connect and disconnect both raise the generation and nothing here lowers it, so 0 shows that
// neither has run yet.
void VarnoxClient::setCallbacks(Callbacks callbacks) {
  // Read without a lock from every queue later: only before the first connect.
  VARNOX_CHECK(currentGeneration() == 0);
  callbacks_ = std::move(callbacks);
}

// The stopped flag alone is not enough, because connect clears it again. If a step started in
// generation 4 and connect is called, its inner disconnect makes it 5 and the new session 6, so
// the old step still fails the comparison. The answer holds only for the moment of the lock, so it
// has to be asked again after each queue hop.
bool VarnoxClient::isCurrent(std::uint64_t generation, const AttemptTask* task) const {
  if (task != nullptr && task->cancelled()) return false;
  std::lock_guard lock(stateLock_);
  return !isStopped_ && sessionGeneration_ == generation;
}

bool VarnoxClient::isStopped() const {
  std::lock_guard lock(stateLock_);
  return isStopped_;
}

std::uint64_t VarnoxClient::currentGeneration() const {
  std::lock_guard lock(stateLock_);
  return sessionGeneration_;
}

// The returned pointer keeps the channel object alive even if a teardown clears the field right
// afterwards.
std::shared_ptr<ClientChannel> VarnoxClient::currentChannel() const {
  std::lock_guard lock(stateLock_);
  return rudpChannel_;
}

bool VarnoxClient::autoReconnectEnabled() const {
  std::lock_guard lock(stateLock_);
  return autoReconnectEnabled_;
}

void VarnoxClient::setAutoReconnectEnabled(bool enabled) {
  std::lock_guard lock(stateLock_);
  autoReconnectEnabled_ = enabled;
}

void VarnoxClient::notifyPhase(const ConnectionPhase& phase) const { postToMain(callbacks_.onPhaseChanged, phase); }

// stats_ belongs to the network queue and has no lock, so this must be called there.
void VarnoxClient::notifyStats() const { postToMain(callbacks_.onStatsChanged, stats_); }

void VarnoxClient::connect(const HostProfile& host, const InitialStreamRequest& initial) {
  // Runs first so that the old session's disconnected phase is posted ahead of the new connecting
  // phase.
  disconnect(false);
  // Waiting here means the new generation and the reset state are in place before connecting is
  // reported.
  const std::uint64_t generation = netQueue_.sync([&] {
    std::uint64_t started = 0;
    {
      std::lock_guard lock(stateLock_);
      isStopped_ = false;
      started = ++sessionGeneration_;
      latestRttMs_ = 0;
    }
    currentHost_ = host;
    lastRequest_ = initial;
    reconnectAttempts_ = 0;
    // Samples from the previous host would otherwise distort the smallest round-trip time of the
    // new session.
    rttWindowMs_.clear();
    startPathMonitor();
    return started;
  });
  notifyPhase(ConnectionPhase::connecting("Connecting to " + host.name + "\u2026"));
  auto task = std::make_shared<AttemptTask>();
  // The weak pointer keeps queued work from prolonging the client's life, and the copies of host
  // and initial outlast the caller's references.
  netQueue_.async([weak = weak_from_this(), host, initial, generation, task] {
    auto self = weak.lock();
    if (!self) return;
    self->connectTask_ = task;
    self->startEstablishment(host, initial, generation, task);
  });
}

void VarnoxClient::disconnect(bool sendBye) {
  netQueue_.sync([&] {
    {
      std::lock_guard lock(stateLock_);
      // Stopping and raising the generation come before the cancellations, so a completion they
      // set off already finds itself out of date.
      isStopped_ = true;
      ++sessionGeneration_;
    }
    if (connectTask_) connectTask_->cancel();
    connectTask_.reset();
    if (reconnectTask_) reconnectTask_->cancel();
    reconnectTask_.reset();
    // The goodbye has to precede the teardown, which discards the sending cipher and closes the
    // transports. Without that cipher there is no completed handshake and nothing is sent.
    if (sendBye && txCtrl_) sendMessageOnNetQueue({{"type", "disconnect"}, {"reason", "user_disconnect"}});
    if (pathMonitor_) pathMonitor_->cancel();
    pathMonitor_.reset();
    teardownSocketsOnNetQueue();
  });
  // Reported on each call, even when the client was already stopped.
  notifyPhase(ConnectionPhase::disconnected());
}

// Can be repeated without harm: each handle is tested before use and emptied afterwards, so a
// second call finds nothing to close.
void VarnoxClient::teardownSocketsOnNetQueue() {
  // A tick already running on the UDP queue may still finish; it finds no
  // keys or transport left to act on.
  for (auto* timer : {&resumeWatchdog_, &keepaliveTimer_, &feedbackTimer_, &staleFrameTimer_}) {
    if (*timer) (*timer)->cancel();
    timer->reset();
  }
  // A graceful close lets what was queued (a goodbye, say) leave first.
  if (tcpConn_) tcpConn_->closeGracefully(tunables_.gracefulCloseBound);
  tcpConn_.reset();
  std::shared_ptr<ClientChannel> channel;
  std::shared_ptr<platform::UdpConnection> udp;
  {
    // The transports are moved out under the lock but closed after it is released, so a close
    // notice that takes stateLock_ cannot deadlock.
    std::lock_guard lock(stateLock_);
    channel = std::move(rudpChannel_);
    udp = std::move(udpConn_);
  }
  if (udp) udp->cancel();
  // The field is cleared first, so the channel's close notice is not a loss.
  if (channel) channel->close();
  txCtrl_.reset();
  rxCtrl_.reset();
  // media_ has no lock and belongs to the UDP queue, so clearing it is posted there; until that
  // runs, the old keys stay installed.
  udpQueue_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->media_.clear();
  });
}

// The request may hold any bitrate, since startSessionMessage clamps it.
void VarnoxClient::sendStartSessionOnNetQueue(const InitialStreamRequest& request) {
  sendMessageOnNetQueue(request.startSessionMessage());
}

}  // namespace varnox
