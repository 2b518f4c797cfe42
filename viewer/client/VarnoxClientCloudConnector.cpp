/*
 * Opens a channel to a host across networks as a chain of asynchronous steps: bind a UDP socket,
 * gather candidates, negotiate with the target device, establish the link, and wrap it in a
 * channel. Only the bind runs on the caller's thread; the results of the two blocking steps are
 * posted to the main thread before the next step starts. Each hop holds the attempt's state weakly
 * and checks the cancel flag, so cancelling or dropping the attempt ends the chain without calling
 * the completion. Otherwise the completion gets at most one result, the channel or the first
 * failure.
 */
#include "viewer/client/VarnoxClientCloudConnector.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "cloud/CloudError.hpp"
#include "core/codec/Base64.hpp"
#include "transport/VarnoxPunchSecret.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"

namespace varnox {
namespace {

using platform::Outcome;
using Made = Outcome<std::shared_ptr<ClientChannel>>;

// One attempt's state. Its blocking steps hold it only weakly and hand their
// results to the main thread, so it is never released on one of its own
// threads (which would have to join itself).
class CloudRoad final : public std::enable_shared_from_this<CloudRoad> {
 public:
  CloudRoad(platform::MainExecutor& main, std::weak_ptr<VarnoxAccountManager> account,
            const VarnoxClientCloudConnector::Settings& settings, std::string targetDeviceId,
            CloudConnector::Completion completion)
      : main_(main),
        account_(std::move(account)),
        settings_(settings),
        targetDeviceId_(std::move(targetDeviceId)),
        completion_(std::move(completion)) {}

  // On the caller's thread: the socket, then the STUN servers on the main thread.
  void start() {
    // A failed bind runs the completion right here, before connect() has returned its attempt, so
    // a completion must not count on already holding that object.
    try {
      socket_ = settings_.bindSocket();
    } catch (...) {
      return finish(Made::failure(std::current_exception()));
    }
    onMain([](CloudRoad& road) { road.gather(); });
  }

  void cancel() {
    // The flag goes up before the stop requests: a result that is already posted then finds it set
    // and is dropped, even though its task can no longer be stopped.
    cancelled_ = true;
    std::lock_guard lock(tasksMutex_);
    gathering_.requestStop();
    linking_.requestStop();
  }

 private:
  template <typename Step>
  void onMain(Step step) {
    main_.post([weak = weak_from_this(), step = std::move(step)]() mutable {
      auto road = weak.lock();
      if (road && !road->cancelled_) step(*road);
    });
  }

  void gather() {
    std::vector<std::string> stunServers;
    // Without an account manager the gathering goes on with no STUN servers; negotiate() is the
    // step that reports the missing account.
    if (auto account = account_.lock()) stunServers = account->stunServers.get();
    VarnoxPosixUdp::GatherOptions options = settings_.gather;
    options.includeStun = true;
    // Held while the task is assigned, because cancel() may reach for the same member from another
    // thread.
    std::lock_guard lock(tasksMutex_);
    gathering_ = VarnoxPosixUdp::gatherCandidatesAsync(
        socket_.fd.get(), socket_.localPort, std::move(stunServers), options,
        [weak = weak_from_this(), &main = main_](std::vector<CloudTransportCandidate> candidates) {
          main.post([weak, candidates = std::move(candidates)]() mutable {
            auto road = weak.lock();
            if (road && !road->cancelled_) road->negotiate(std::move(candidates));
          });
        });
  }

  void negotiate(std::vector<CloudTransportCandidate> candidates) {
    // Made anew for each attempt and kept, because the same bytes are needed twice: in base64 for
    // the negotiation and raw in link().
    punchSecret_ = VarnoxPunchSecret::make();
    auto account = account_.lock();
    if (!account) {
      return fail(std::make_exception_ptr(cloudError(401, "Sign into Varnox Cloud to connect across networks.")));
    }
    account->negotiateCloudSession(targetDeviceId_, std::move(candidates), base64Encode(punchSecret_),
                                   settings_.negotiationTimeoutSeconds,
                                   [weak = weak_from_this()](Outcome<CloudNegotiationResult> negotiated) {
                                     auto road = weak.lock();
                                     if (!road || road->cancelled_) return;
                                     if (!negotiated.ok()) return road->fail(negotiated.error());
                                     road->link(std::move(negotiated.get()));
                                   });
  }

  void link(CloudNegotiationResult negotiated) {
    std::lock_guard lock(tasksMutex_);
    // The descriptor is only lent to the task. The road stays its owner until openChannel() moves
    // it on, which lets fail() close it.
    linking_ = VarnoxPosixUdp::establishLinkAsync(
        socket_.fd.get(), negotiated.sessionId, punchSecret_, std::move(negotiated.peerCandidates),
        std::move(negotiated.relay), false, settings_.linkTimeoutSeconds, settings_.link,
        [weak = weak_from_this(), &main = main_](Outcome<VarnoxEstablishedUdpLink> linked) {
          main.post([weak, linked = std::move(linked)]() mutable {
            auto road = weak.lock();
            if (!road || road->cancelled_) return;
            if (!linked.ok()) return road->fail(linked.error());
            road->openChannel(std::move(linked.get()));
          });
        });
  }

  void openChannel(VarnoxEstablishedUdpLink link) {
    // The link lives on this very socket, so the descriptor moves into the channel with it and no
    // longer closes with the road.
    auto channel = VarnoxRudpChannel::create(std::move(link), std::move(socket_.fd));
    finish(Made::success(std::make_shared<VarnoxRudpClientChannel>(std::move(channel))));
  }

  // The socket closes before the failure is told.
  void fail(std::exception_ptr error) {
    socket_.fd.reset();
    finish(Made::failure(std::move(error)));
  }

  void finish(Made made) {
    // The member is emptied before the call, so a second finish() does nothing and the completion
    // may drop the attempt from inside itself.
    CloudConnector::Completion completion = std::exchange(completion_, nullptr);
    if (completion) completion(std::move(made));
  }

  platform::MainExecutor& main_;
  std::weak_ptr<VarnoxAccountManager> account_;
  const VarnoxClientCloudConnector::Settings settings_;
  const std::string targetDeviceId_;
  CloudConnector::Completion completion_;
  std::atomic<bool> cancelled_{false};
  // Declared before the tasks, so that they have ended when it closes.
  VarnoxPosixUdp::BoundSocket socket_;
  Bytes punchSecret_;
  std::mutex tasksMutex_;
  platform::BlockingTask gathering_;
  platform::BlockingTask linking_;
};

// The caller's handle on a running attempt. Destroying it cancels, so it has to be kept until the
// completion has run; cancelling a second time only repeats the flag and the stop requests.
class RoadAttempt final : public CloudConnector::Attempt {
 public:
  explicit RoadAttempt(std::shared_ptr<CloudRoad> road) : road_(std::move(road)) {}
  ~RoadAttempt() override { cancel(); }
  void cancel() override { road_->cancel(); }

 private:
  std::shared_ptr<CloudRoad> road_;
};

}  // namespace

VarnoxClientCloudConnector::VarnoxClientCloudConnector(platform::MainExecutor& main,
                                                       std::weak_ptr<VarnoxAccountManager> account, Settings settings)
    : main_(main), account_(std::move(account)), settings_(std::move(settings)) {}

std::unique_ptr<CloudConnector::Attempt> VarnoxClientCloudConnector::connect(const HostProfile& host,
                                                                             Completion completion) {
  // The road takes its own copy of the settings, so a running attempt does not read them from the
  // connector.
  auto road = std::make_shared<CloudRoad>(main_, account_, settings_, host.cloudDeviceId.value_or(std::string()),
                                          std::move(completion));
  road->start();
  return std::make_unique<RoadAttempt>(road);
}

}  // namespace varnox
