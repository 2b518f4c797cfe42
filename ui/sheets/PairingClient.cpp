/*
 * Forwards a pairing request to VarnoxClient and moves its outcome to the main thread before the
 * caller's completion sees it.
 */
#include "ui/sheets/PairingClient.hpp"

#include <memory>
#include <utility>

namespace varnox::ui {

PairingClient::PairingClient(platform::MainExecutor& main, PairingEnvironment environment)
    : main_(main), environment_(std::move(environment)) {}

void PairingClient::pair(const std::string& host, std::uint16_t port, const std::string& pin,
                         const std::optional<std::string>& expectedServerPubB64, const std::string& clientName,
                         Completion completion) {
  // The pairing reports on a queue of its own; the sheet lives on the main thread.
  VarnoxClient::pair(
      host, port, pin, expectedServerPubB64, clientName,
      [main = &main_, completion = std::move(completion)](platform::Outcome<HostProfile> outcome) mutable {
        // The shared pointer keeps the posted lambda copyable even if the outcome is not, and lets
        // a non-mutable lambda move the outcome out. The lambda holds the executor, not this
        // client, so the executor must outlive a running pairing.
        auto shared = std::make_shared<platform::Outcome<HostProfile>>(std::move(outcome));
        main->post([completion = std::move(completion), shared] { completion(std::move(*shared)); });
      },
      environment_);
}

}  // namespace varnox::ui
