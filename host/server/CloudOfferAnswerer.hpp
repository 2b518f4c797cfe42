#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "cloud/VarnoxAccountManager.hpp"
#include "core/cloud/CloudIncomingConnect.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "transport/VarnoxPosixUdp.hpp"

namespace varnox {

class HostServer;

// Answers the connection offers that the cloud account relays to this host:
// declined while hosting is paused or when no UDP socket can be had, else
// accepted with this host's candidates; then the punched or relayed link, and
// a host session over a reliable channel on it. Lives on the main thread; each
// offer's blocking steps run on threads of their own, and the destructor stops
// and joins them.
class CloudOfferAnswerer final : public std::enable_shared_from_this<CloudOfferAnswerer> {
  struct Passkey {};

 public:
  static constexpr const char* pausedReason = "Remote access is currently paused on this computer.";
  static constexpr const char* bindFailedReason = "Could not bind UDP socket on host computer";

  struct Settings {
    double linkTimeoutSeconds = 9;
    // The socket of each offer; tests make it inside a network namespace.
    std::function<VarnoxPosixUdp::BoundSocket()> bindSocket = [] { return VarnoxPosixUdp::bindEphemeral(); };
    VarnoxPosixUdp::GatherOptions gather;
    VarnoxPosixUdp::LinkOptions link;
  };

  // Installs itself as the account's offer callback. On the main thread; the
  // executor must outlive the answerer.
  static std::shared_ptr<CloudOfferAnswerer> install(platform::MainExecutor& main, std::weak_ptr<HostServer> server,
                                                     std::shared_ptr<VarnoxAccountManager> account, Settings settings);
  CloudOfferAnswerer(Passkey, platform::MainExecutor& main, std::weak_ptr<HostServer> server,
                     std::weak_ptr<VarnoxAccountManager> account, Settings settings);
  ~CloudOfferAnswerer();
  CloudOfferAnswerer(const CloudOfferAnswerer&) = delete;
  CloudOfferAnswerer& operator=(const CloudOfferAnswerer&) = delete;

  // On the main thread; returns at once.
  void handleIncomingCloudConnect(const CloudIncomingConnect& offer);

  // Offers still gathering or linking.
  std::size_t offersUnderWay() const { return offers_.size(); }

 private:
  class Offer;

  void answer(const CloudIncomingConnect& offer, const std::vector<CloudTransportCandidate>& candidates,
              const char* declineReason) const;
  void linked(std::uint64_t id, platform::Outcome<VarnoxEstablishedUdpLink> outcome);

  platform::MainExecutor& main_;
  std::weak_ptr<HostServer> server_;
  std::weak_ptr<VarnoxAccountManager> account_;
  const Settings settings_;
  std::map<std::uint64_t, std::shared_ptr<Offer>> offers_;
  std::uint64_t nextOffer_ = 0;
};

}  // namespace varnox
