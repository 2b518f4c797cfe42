/*
 * Runs a real client against a scripted host inside one test process. ClientRig gives the client
 * its own main loop, fake path monitors, a fixed identity and a settable wall clock, and its
 * callbacks copy what the client reports into Reports, where the test thread waits for it.
 * ConnectedRig and CloudConnectedRig go further and return only after a full handshake, over the
 * direct road or the cloud road. State shared between threads is held through shared pointers, so
 * late handlers still find it. On teardown the client has to be gone before its main loop stops.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/codec/Uuid.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "tests/support/Recorder.hpp"
#include "tests/support/host/ScriptedHost.hpp"
#include "tests/viewer/client/LoopbackCloudRoad.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "viewer/client/VarnoxClient.hpp"

// A client on a main loop of its own, everything it reports recorded for the
// test thread to wait on.
namespace varnox::test {

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One shared request, so that a test can compare the start_session the host received with the
// message these same values produce.
inline InitialStreamRequest defaultRequest() {
  return InitialStreamRequest(1920, 1080, 2.0, 60, VideoCodec::hevc420, 20000, true, true, false, false);
}

// What the client reported, in order.
class Reports : public Recorder {
 public:
  Reports() : Recorder(hostPatience) {}

  template <typename T>
  struct List {
    std::vector<T> items;
  };

  // This and the lists below are filled inside record on the client's callbacks; the test thread
  // looks at them through read or waitFor. The whole history is kept, with the current phase last.
  std::vector<ConnectionPhase> phases;
  std::vector<SessionStats> stats;
  std::vector<ReassembledVideoFrame> frames;
  // Each packet with its timestamp, by which settleMedia recognises its own marker.
  std::vector<std::pair<Bytes, std::uint64_t>> audio;
  std::vector<std::string> clipboards;
  std::vector<Bytes> clipboardImages;
  std::vector<std::pair<std::vector<RemoteDisplayInfo>, std::string>> displayLists;
  std::vector<FileTransferAck> fileAcks;
  std::vector<CursorShapePacket> cursorShapes;
  std::vector<std::tuple<bool, float, float>> cursorPositions;
  std::vector<std::optional<std::string>> lockRequests;
  int unlocks = 0;
  std::vector<std::string> errors;
};

// A device identity that stays the same for the whole test.
class TestIdentity {
 public:
  TestIdentity() : clientId_(Uuid::random().lowerText()), key_(platform::Ed25519PrivateKey::generate()) {}
  // Rebuilds the private key from its seed on each call, so every identity handed out owns a key
  // object of its own while the public key stays the same.
  ClientIdentity get() const { return {clientId_, platform::Ed25519PrivateKey::fromSeed(key_.seed())}; }
  platform::Key32 publicKey() const { return key_.publicKeyRaw(); }
  const std::string& clientId() const { return clientId_; }

 private:
  std::string clientId_;
  platform::Ed25519PrivateKey key_;
};

// Path monitors the test drives: each update it pushes reaches every client
// monitor made so far, on the monitor's executor.
class FakePathMonitors {
 public:
  VarnoxClient::PathMonitorFactory factory() {
    // Captures the shared state rather than this object, so the factory and its monitors stay
    // valid if they outlive the FakePathMonitors.
    return [state = state_](boost::asio::any_io_executor executor, platform::PathMonitor::UpdateHandler update) {
      // The monitor's constructor takes the same mutex, which is not recursive, so the monitor
      // must be made before the lock below.
      auto monitor = std::make_unique<Monitor>(state);
      std::lock_guard lock(state->mutex);
      state->live.push_back({monitor.get(), std::move(executor), std::move(update)});
      return monitor;
    };
  }
  void push(const platform::PathStatus& status) {
    std::lock_guard lock(state_->mutex);
    // Handlers are posted, not called, so they run without the mutex held and may cancel their own
    // monitor, which locks it. An update already posted when a monitor is cancelled still arrives.
    for (const Entry& entry : state_->live)
      boost::asio::post(entry.executor, [update = entry.update, status] { update(status); });
  }
  // Counts monitors ever made; cancelling or destroying one does not lower it.
  std::size_t made() const {
    std::lock_guard lock(state_->mutex);
    return state_->made;
  }

 private:
  struct Entry {
    // Used only to compare identities when an entry is removed, never to reach the monitor.
    const void* monitor;
    boost::asio::any_io_executor executor;
    platform::PathMonitor::UpdateHandler update;
  };
  struct State {
    mutable std::mutex mutex;
    std::vector<Entry> live;
    std::size_t made = 0;
  };
  class Monitor final : public platform::PathMonitor {
   public:
    explicit Monitor(std::shared_ptr<State> state) : state_(std::move(state)) {
      std::lock_guard lock(state_->mutex);
      ++state_->made;
    }
    ~Monitor() override { cancel(); }
    void cancel() override {
      std::lock_guard lock(state_->mutex);
      // A second cancel finds nothing to erase, so an explicit cancel followed by the destructor's
      // is fine. The destructor has to cancel, or a later push would still reach the handler of a
      // dead monitor.
      std::erase_if(state_->live, [this](const Entry& entry) { return entry.monitor == this; });
    }

   private:
    std::shared_ptr<State> state_;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Durations short enough for tests that wait for them to pass, long enough
// never to pass by accident where a test does not wait for them.
inline ClientTunables quickTunables() {
  // Everything not set below keeps its default value.
  ClientTunables tunables;
  tunables.directConnectTimeout = std::chrono::milliseconds(400);
  tunables.directConnectTimeoutBeforeCloud = std::chrono::milliseconds(200);
  return tunables;
}

struct ClientRig {
  explicit ClientRig(ClientTunables tunables = ClientTunables{}, std::shared_ptr<CloudConnector> cloud = nullptr,
                     platform::MonotonicClock* mediaClock = nullptr) {
    main.startThread();
    VarnoxClient::Environment environment;
    environment.main = &main;
    // With no clock given, the environment keeps the one it was built with.
    if (mediaClock != nullptr) environment.mediaClock = mediaClock;
    environment.pathMonitors = paths.factory();
    // Copies the shared pointer, so the identity lives as long as the client may ask for it.
    environment.identity = [identity = identity] { return identity->get(); };
    environment.tunables = tunables;
    environment.wallClockMicros = [wall = wallMicros] {
      // Zero stands for the real clock; any other value is returned as it is, so a test can freeze
      // the time in microseconds or move it while the client runs.
      std::uint64_t fixed = wall->load();
      if (fixed != 0) return fixed;
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    };
    environment.cloud = std::move(cloud);
    client = VarnoxClient::create(std::move(environment));
    client->setCallbacks(callbacks());
  }
  // Handlers on the dispatch pool may still hold the client for a moment;
  // the main loop stays until the client is really gone.
  ~ClientRig() {
    // The weak pointer shows when the last owner lets go. A test that keeps its own shared pointer
    // to the client past the rig's end would make the loop below wait forever.
    std::weak_ptr<VarnoxClient> gone = client;
    client.reset();
    while (!gone.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    main.stop();
  }

  VarnoxClient::Callbacks callbacks() {
    VarnoxClient::Callbacks c;
    // Each callback holds its own reference to the reports, so one that runs late during teardown
    // still has somewhere to write. The inner lambdas refer to the callback's arguments and must
    // therefore finish before record returns.
    auto r = reports;
    c.onPhaseChanged = [r](const ConnectionPhase& phase) { r->record([&] { r->phases.push_back(phase); }); };
    c.onStatsChanged = [r](const SessionStats& stats) { r->record([&] { r->stats.push_back(stats); }); };
    c.onVideoFrame = [r](ReassembledVideoFrame frame) { r->record([&] { r->frames.push_back(std::move(frame)); }); };
    c.onAudioPacket = [r](Bytes packet, std::uint64_t pts) {
      r->record([&] { r->audio.emplace_back(std::move(packet), pts); });
    };
    c.onRemoteClipboard = [r](const std::string& text) { r->record([&] { r->clipboards.push_back(text); }); };
    c.onRemoteClipboardImage = [r](const Bytes& image) { r->record([&] { r->clipboardImages.push_back(image); }); };
    c.onDisplayList = [r](const std::vector<RemoteDisplayInfo>& displays, const std::string& active) {
      r->record([&] { r->displayLists.emplace_back(displays, active); });
    };
    c.onFileAck = [r](const FileTransferAck& ack) { r->record([&] { r->fileAcks.push_back(ack); }); };
    c.onCursorShape = [r](const CursorShapePacket& shape) { r->record([&] { r->cursorShapes.push_back(shape); }); };
    c.onCursorPos = [r](bool visible, float x, float y) {
      r->record([&] { r->cursorPositions.emplace_back(visible, x, y); });
    };
    c.onHostLockRequired = [r](const std::optional<std::string>& error) {
      r->record([&] { r->lockRequests.push_back(error); });
    };
    c.onHostUnlocked = [r] { r->record([&] { ++r->unlocks; }); };
    c.onErrorMessage = [r](const std::string& text) { r->record([&] { r->errors.push_back(text); }); };
    return c;
  }

  // Looks only at the latest phase: one that was already replaced by another is not seen. Returns
  // false when the limit passes.
  bool waitForPhase(ConnectionPhase::Case kind, std::chrono::milliseconds limit = hostPatience) {
    return reports->waitFor([&] { return !reports->phases.empty() && reports->phases.back().kind() == kind; }, limit);
  }
  std::vector<ConnectionPhase> phases() {
    return reports->read([&] { return reports->phases; });
  }
  // Lets every callback posted so far run.
  void drainMain() {
    std::promise<void> done;
    // Blocks until the main loop reaches this task, so it must not be called from the main loop
    // itself, which would then wait for its own next task.
    main.post([&] { done.set_value(); });
    done.get_future().wait();
  }

  FakePathMonitors paths;
  std::shared_ptr<TestIdentity> identity = std::make_shared<TestIdentity>();
  // Microseconds the client takes for the wall clock; 0 means the real time.
  std::shared_ptr<std::atomic<std::uint64_t>> wallMicros = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  platform::AsioMainExecutor main;
  std::shared_ptr<VarnoxClient> client;
};

// A client connected to a scripted host through a completed handshake.
struct ConnectedRig {
  // The test thread plays the host: connect only starts the attempt, then the host accepts,
  // answers the handshake and reads start_session, in the order the viewer sends. Any failure
  // throws, since GoogleTest's fatal assertions cannot be used in a constructor.
  explicit ConnectedRig(ClientTunables tunables = ClientTunables{}, HandshakeScript script = {},
                        platform::MonotonicClock* mediaClock = nullptr)
      : rig(std::move(tunables), nullptr, mediaClock) {
    rig.client->connect(host.profile(), defaultRequest());
    session = host.accept();
    // Replaces whatever viewer key the caller's script held, because the rig's identity is made
    // only now.
    script.viewerEd25519Pub = rig.identity->publicKey();
    handshake = session->runHandshake(script);
    startSession = session->expect("start_session");
    if (!rig.waitForPhase(ConnectionPhase::Case::connected)) throw HostScriptError("never connected");
    // The session's first statistics (its tier) follow the connected phase.
    rig.reports->waitFor([&] { return !rig.reports->stats.empty(); });
  }

  // Declared first so that it is destroyed last, after the session and the client that talk to it.
  ScriptedHost host;
  ClientRig rig;
  std::unique_ptr<HostSession> session;
  HandshakeResult handshake;
  nlohmann::json startSession;
};

// Waits until the viewer has handled every datagram the host sent so far:
// an audio packet sent after them comes out of the same ordered path last.
inline void settleMedia(HostSession& session, Reports& reports) {
  // Shared by all calls in the process and raised each time, so an earlier marker cannot satisfy a
  // later wait. The first one is 1,000,001; audio a test sends itself should use other timestamps.
  static std::atomic<std::uint64_t> marker{1'000'000};
  const std::uint64_t pts = ++marker;
  session.sendAudio(0, pts, Bytes{0x55});
  if (!reports.waitFor([&] {
        return std::any_of(reports.audio.begin(), reports.audio.end(),
                           [&](const auto& packet) { return packet.second == pts; });
      }))
    throw HostScriptError("the viewer did not take the media sent");
}

// A host only the cloud road reaches (no address), connected through a
// loopback pair of reliable channels.
inline HostProfile cloudOnlyProfile(const ScriptedHost& host, const std::string& name = "Cloud Host") {
  HostProfile profile = host.profile(name);
  profile.address = "";
  profile.cloudDeviceId = "device-7";
  return profile;
}

struct CloudConnectedRig {
  explicit CloudConnectedRig(ClientTunables tunables = ClientTunables{}, platform::MonotonicClock* mediaClock = nullptr)
      : road(std::make_shared<LoopbackCloudRoad>()), rig(std::move(tunables), road, mediaClock) {
    rig.client->connect(cloudOnlyProfile(host), defaultRequest());
    // Nothing is accepted on a socket here: the host's session runs over the far end of the
    // channel pair that the client's connect asked the road for.
    session = host.sessionOver(road->nextHostEnd());
    HandshakeScript script;
    script.viewerEd25519Pub = rig.identity->publicKey();
    handshake = session->runHandshake(script);
    startSession = session->expect("start_session");
    if (!rig.waitForPhase(ConnectionPhase::Case::connected)) throw HostScriptError("never connected");
    rig.reports->waitFor([&] { return !rig.reports->stats.empty(); });
  }

  ScriptedHost host;
  // Has to be declared before the rig, whose constructor receives it as the client's cloud
  // connector.
  std::shared_ptr<LoopbackCloudRoad> road;
  ClientRig rig;
  std::unique_ptr<HostSession> session;
  HandshakeResult handshake;
  nlohmann::json startSession;
};

}  // namespace varnox::test
