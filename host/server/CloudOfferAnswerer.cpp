/*
 * Carries each relayed connection offer through a chain of asynchronous steps until it becomes a
 * host session. An offer is posted to the main executor, gets a socket and a number, has its
 * candidates gathered, is answered, and then has its link made and wrapped in a channel for the
 * server. The blocking steps post their results back to the main executor and find their offer
 * again by its number, so a result whose answerer or entry is gone is dropped. The entry leaves
 * the map when the link attempt reports, whether it succeeded or failed.
 */
#include "host/server/CloudOfferAnswerer.hpp"

#include <optional>
#include <utility>

#include "host/server/HostReliableChannel.hpp"
#include "host/server/HostServer.hpp"
#include "transport/VarnoxPunchSecret.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"

namespace varnox {

// One offer between its acceptance and its session. Touched on the main
// thread only; its blocking steps report there through the answerer.
class CloudOfferAnswerer::Offer {
 public:
  explicit Offer(CloudIncomingConnect offer) : offer_(std::move(offer)) {}
  ~Offer() { stop(); }

  // Only asks the tasks to end and does not wait for them; the waiting happens when the members
  // are destroyed.
  void stop() {
    gathering_.requestStop();
    linking_.requestStop();
  }

  const CloudIncomingConnect& offer() const { return offer_; }
  VarnoxPosixUdp::BoundSocket& socket() { return socket_; }
  platform::BlockingTask& gathering() { return gathering_; }
  platform::BlockingTask& linking() { return linking_; }

 private:
  const CloudIncomingConnect offer_;
  // Declared before the tasks, so that they have ended when it closes.
  VarnoxPosixUdp::BoundSocket socket_;
  platform::BlockingTask gathering_;
  platform::BlockingTask linking_;
};

std::shared_ptr<CloudOfferAnswerer> CloudOfferAnswerer::install(platform::MainExecutor& main,
                                                                std::weak_ptr<HostServer> server,
                                                                std::shared_ptr<VarnoxAccountManager> account,
                                                                Settings settings) {
  auto answerer =
      std::make_shared<CloudOfferAnswerer>(Passkey{}, main, std::move(server), account, std::move(settings));
  // The account's callback holds the answerer weakly, so the caller has to keep the returned
  // pointer; once it is gone, later offers are ignored.
  account->onIncomingConnect = [weak = std::weak_ptr<CloudOfferAnswerer>(answerer)](const CloudIncomingConnect& offer) {
    if (auto self = weak.lock()) self->handleIncomingCloudConnect(offer);
  };
  return answerer;
}

CloudOfferAnswerer::CloudOfferAnswerer(Passkey, platform::MainExecutor& main, std::weak_ptr<HostServer> server,
                                       std::weak_ptr<VarnoxAccountManager> account, Settings settings)
    : main_(main), server_(std::move(server)), account_(std::move(account)), settings_(std::move(settings)) {}

CloudOfferAnswerer::~CloudOfferAnswerer() {
  // All offers are asked to stop before the first is destroyed, so their tasks wind down side by
  // side instead of one after another.
  for (auto& [id, offer] : offers_) offer->stop();
  offers_.clear();
}

void CloudOfferAnswerer::handleIncomingCloudConnect(const CloudIncomingConnect& offer) {
  auto server = server_.lock();
  if (!server) return;
  if (!server->isListening().get()) return answer(offer, {}, pausedReason);
  std::vector<std::string> stunServers;
  if (auto account = account_.lock()) stunServers = account->stunServers.get();
  // The offer is copied into the closure because the posted work runs after this call, when the
  // caller's reference may have ended.
  main_.post([weak = weak_from_this(), offer, stunServers = std::move(stunServers)]() mutable {
    auto self = weak.lock();
    if (!self || self->server_.expired()) return;
    VarnoxPosixUdp::BoundSocket socket;
    try {
      socket = self->settings_.bindSocket();
    } catch (...) {
      return self->answer(offer, {}, bindFailedReason);
    }
    // Numbers only go up, so a late result cannot reach a newer offer under its old number.
    std::uint64_t id = self->nextOffer_++;
    auto& entry = self->offers_[id] = std::make_shared<Offer>(std::move(offer));
    entry->socket() = std::move(socket);
    VarnoxPosixUdp::GatherOptions options = self->settings_.gather;
    options.includeStun = true;
    // The callback runs on the task's thread, so it holds the executor directly and locks the weak
    // pointer only in the posted work. Locking it on the task's thread could leave that thread
    // holding the last reference, and the destructor would then run there and wait for the very
    // task it runs on.
    entry->gathering() = VarnoxPosixUdp::gatherCandidatesAsync(
        entry->socket().fd.get(), entry->socket().localPort, std::move(stunServers), options,
        [weak, id, &main = self->main_](std::vector<CloudTransportCandidate> candidates) {
          main.post([weak, id, candidates = std::move(candidates)] {
            auto answerer = weak.lock();
            if (!answerer) return;
            auto found = answerer->offers_.find(id);
            if (found == answerer->offers_.end()) return;
            std::shared_ptr<Offer> run = found->second;
            // Goes out before linking starts, since the viewer needs these candidates for its own
            // side of the attempt.
            answerer->answer(run->offer(), candidates, nullptr);
            Bytes secret = VarnoxPunchSecret::fromOffer(run->offer().punchNonceB64, run->offer().sessionId);
            // Linking uses the same socket as gathering, because the candidates just sent describe
            // that socket's port.
            run->linking() = VarnoxPosixUdp::establishLinkAsync(
                run->socket().fd.get(), run->offer().sessionId, std::move(secret), run->offer().candidates,
                run->offer().relay, true, answerer->settings_.linkTimeoutSeconds, answerer->settings_.link,
                [weak, id, &main = answerer->main_](platform::Outcome<VarnoxEstablishedUdpLink> linked) {
                  main.post([weak, id, linked = std::move(linked)]() mutable {
                    if (auto owner = weak.lock()) owner->linked(id, std::move(linked));
                  });
                });
          });
        });
  });
}

void CloudOfferAnswerer::linked(std::uint64_t id, platform::Outcome<VarnoxEstablishedUdpLink> outcome) {
  auto found = offers_.find(id);
  if (found == offers_.end()) return;
  // Taken out of the map but held here, so the socket lives until its descriptor is handed to the
  // channel; on a failed link it closes when run goes.
  std::shared_ptr<Offer> run = std::move(found->second);
  offers_.erase(found);
  // A failed link closes the socket with the offer; the viewer's own time-out ends its attempt.
  if (!outcome.ok()) return;
  auto channel = VarnoxRudpChannel::create(std::move(outcome.get()), std::move(run->socket().fd));
  auto server = server_.lock();
  // Hosting may have been paused or ended while the link was being made, so its state is asked
  // again before a session is admitted.
  if (!server || !server->isListening().get()) return channel->close();
  server->admitReliableChannel(HostReliableChannel::over(std::move(channel)));
}

void CloudOfferAnswerer::answer(const CloudIncomingConnect& offer,
                                const std::vector<CloudTransportCandidate>& candidates,
                                const char* declineReason) const {
  auto account = account_.lock();
  if (!account) return;
  std::optional<std::string> reason;
  if (declineReason != nullptr) reason = declineReason;
  // A null reason is what marks acceptance: the flag is then true and no reason is sent.
  account->sendConnectAnswer(offer.sessionId, offer.viewerDeviceId, candidates, declineReason == nullptr, reason);
}

}  // namespace varnox
