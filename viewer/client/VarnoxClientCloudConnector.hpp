#pragma once

#include <functional>
#include <memory>

#include "cloud/VarnoxAccountManager.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "viewer/client/CloudConnector.hpp"

namespace varnox {

// The cloud road through the account manager: a UDP socket of its own, the
// candidates gathered on it, the negotiation with the target device, the
// punched or relayed link and the reliable channel over it. The account
// manager is used on the main thread only; the blocking steps run on threads
// of their own while nothing waits for them.
class VarnoxClientCloudConnector final : public CloudConnector {
 public:
  struct Settings {
    double negotiationTimeoutSeconds = 10;
    double linkTimeoutSeconds = 9;
    // The socket of each attempt; tests make it inside a network namespace.
    std::function<VarnoxPosixUdp::BoundSocket()> bindSocket = [] { return VarnoxPosixUdp::bindEphemeral(); };
    VarnoxPosixUdp::GatherOptions gather;
    VarnoxPosixUdp::LinkOptions link;
  };

  // `main` must outlive the connector and its attempts.
  VarnoxClientCloudConnector(platform::MainExecutor& main, std::weak_ptr<VarnoxAccountManager> account,
                             Settings settings);

  std::unique_ptr<Attempt> connect(const HostProfile& host, Completion completion) override;

 private:
  platform::MainExecutor& main_;
  std::weak_ptr<VarnoxAccountManager> account_;
  Settings settings_;
};

}  // namespace varnox
