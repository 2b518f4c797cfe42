#pragma once

// A viewer of the harnesses that answer its handshake and pairing: one
// device identity for the whole run, the client on a main loop of its own
// without network path updates, and its phases recorded for the harness to
// wait on.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/codec/Uuid.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "viewer/client/VarnoxClient.hpp"
#include "viewer/client/fuzz/PlainHost.hpp"

namespace varnox::fuzz {

class NoPathMonitor final : public platform::PathMonitor {
 public:
  void cancel() override {}
};

struct ViewerRig {
  ViewerRig() : clientId(Uuid::random().lowerText()), signing(platform::Ed25519PrivateKey::generate()) {
    main.startThread();
  }

  ClientIdentity identity() const { return {clientId, platform::Ed25519PrivateKey::fromSeed(signing.seed())}; }

  std::shared_ptr<VarnoxClient> makeClient() {
    VarnoxClient::Environment environment;
    environment.main = &main;
    environment.identity = [this] { return identity(); };
    environment.wallClockMicros = [] { return std::uint64_t{1'700'000'000'000'000}; };
    environment.pathMonitors = [](boost::asio::any_io_executor, platform::PathMonitor::UpdateHandler) {
      return std::make_unique<NoPathMonitor>();
    };
    auto client = VarnoxClient::create(std::move(environment));
    VarnoxClient::Callbacks callbacks;
    callbacks.onPhaseChanged = [this](const ConnectionPhase& phase) {
      std::lock_guard lock(mutex);
      phases.push_back(phase);
      changed.notify_all();
    };
    client->setCallbacks(std::move(callbacks));
    client->setAutoReconnectEnabled(false);
    return client;
  }

  // The phases since the last call, up to the first of the case; aborts when none comes.
  std::vector<ConnectionPhase> phasesUntil(ConnectionPhase::Case kind) {
    std::unique_lock lock(mutex);
    const auto reached = [&] {
      for (const ConnectionPhase& phase : phases)
        if (phase.kind() == kind) return true;
      return false;
    };
    require(changed.wait_for(lock, std::chrono::milliseconds(patienceMs), reached));
    std::vector<ConnectionPhase> out;
    while (!phases.empty()) {
      out.push_back(phases.front());
      phases.erase(phases.begin());
      if (out.back().kind() == kind) break;
    }
    return out;
  }

  std::string clientId;
  platform::Ed25519PrivateKey signing;
  platform::AsioMainExecutor main;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ConnectionPhase> phases;
};

}  // namespace varnox::fuzz
