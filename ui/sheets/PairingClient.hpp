#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/model/HostProfile.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "viewer/client/VarnoxClient.hpp"

namespace varnox::ui {

// What the direct pairing sheet uses of the viewer: one pairing with a host
// by its PIN over the direct TCP road, reported back on the main thread.
class PairingClient {
 public:
  using Completion = std::function<void(platform::Outcome<HostProfile>)>;

  // `environment` gives this device's identity and the time-outs; the
  // default one is the keychain's identity with the production time-outs.
  explicit PairingClient(platform::MainExecutor& main, PairingEnvironment environment = PairingEnvironment{});

  // Pairs with the host at `host`:`port` with the 6-character PIN; an
  // expected key, when given and not empty, must be the key the host
  // presents. Completes once on the main thread: with the new profile of the
  // host, or with the failure whose message the sheet shows.
  void pair(const std::string& host, std::uint16_t port, const std::string& pin,
            const std::optional<std::string>& expectedServerPubB64, const std::string& clientName,
            Completion completion);

 private:
  platform::MainExecutor& main_;
  PairingEnvironment environment_;
};

}  // namespace varnox::ui
