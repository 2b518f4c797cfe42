#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "cloud/VarnoxAccountManager.hpp"
#include "core/store/KeychainStore.hpp"
#include "host/server/CloudOfferAnswerer.hpp"
#include "host/server/HostAccountDirectory.hpp"
#include "host/server/HostServer.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "tests/support/NatLab.hpp"
#include "tests/support/StunServer.hpp"
#include "tests/support/cloud/SignedInAccount.hpp"
#include "tests/support/cloud/StandInCloud.hpp"
#include "tests/support/cloud/TestMainThread.hpp"
#include "tests/support/media/RecordingMedia.hpp"
#include "viewer/client/InitialStreamRequest.hpp"
#include "viewer/client/VarnoxClient.hpp"
#include "viewer/client/VarnoxClientCloudConnector.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;
using Case = ConnectionPhase::Case;
using Side = NatLab::Side;

using testcloud::onMain;
using testcloud::testMain;

// Tries the condition every 5 ms until it holds or the limit has passed, and at least once
// whatever the limit. Each try goes through onMain, so the condition may read state that belongs
// to the main executor. It may run many times, so its side effects must bear repeating, as with
// the packet that connectAndStream sends from inside one.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 30s) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!onMain(condition)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The host server's view of its signed-in account.
class ManagerDirectory final : public HostAccountDirectory {
 public:
  explicit ManagerDirectory(std::weak_ptr<VarnoxAccountManager> manager) : manager_(std::move(manager)) {}
  std::vector<CloudDevice> devices() const override {
    // The locked copy keeps the manager alive during the call. Once the manager is gone the list
    // is empty, and a PIN change below has no effect.
    auto manager = manager_.lock();
    return manager ? manager->devices.get() : std::vector<CloudDevice>{};
  }
  void setLocalAccessPinEnabled(bool enabled) override {
    if (auto manager = manager_.lock()) manager->setLocalAccessPinEnabled(enabled);
  }

 private:
  // Weak, so the host server, which is given this directory, does not prolong the life of the
  // account manager.
  std::weak_ptr<VarnoxAccountManager> manager_;
};

// What the viewer reported, read on any thread.
class ViewerReports {
 public:
  void phase(const ConnectionPhase& phase) {
    std::lock_guard lock(mutex_);
    phases_.push_back(phase);
  }
  // Only the tier of the latest report is kept, and it is empty until the first one arrives.
  void stats(const SessionStats& stats) {
    std::lock_guard lock(mutex_);
    tier_ = stats.transportTier;
  }
  // An atomic count is enough here, as it need not agree with the fields under the lock.
  void audio() { ++audioPackets_; }
  std::optional<ConnectionPhase> last() const {
    // The phase is copied out under the lock, since a reference into the vector could dangle when
    // the next phase is appended.
    std::lock_guard lock(mutex_);
    if (phases_.empty()) return std::nullopt;
    return phases_.back();
  }
  std::string tier() const {
    std::lock_guard lock(mutex_);
    return tier_;
  }
  int audioPackets() const { return audioPackets_; }

 private:
  mutable std::mutex mutex_;
  std::vector<ConnectionPhase> phases_;
  std::string tier_;
  std::atomic<int> audioPackets_{0};
};

// One computer of the account: its stores, its account manager against the
// stand-in cloud (over the machine's loopback), and the side of the NAT lab
// whose namespace its cloud-road sockets are made in.
struct Computer {
  // The keychain and defaults live in the computer's own folder, so the two sides share neither
  // identity nor settings.
  Computer(const std::filesystem::path& folder, Side labSide, const NatLab& lab)
      : keychain(std::make_shared<platform::FileSecretStore>(folder / "secrets")),
        defaults(folder / "defaults.json"),
        side(labSide),
        namespaceName(lab.hostNs(labSide)),
        labInterfaces({{"eth0", true, true, false, true, NatLab::hostAddress(labSide)}}) {}

  VarnoxPosixUdp::BoundSocket bindInLab() const {
    // A socket belongs to the network namespace it was made in, even after the call returns. Its
    // traffic therefore passes through the lab's NAT, although the rest of the process stays in
    // the machine's own namespace.
    return runInNetworkNamespace(namespaceName, [] { return VarnoxPosixUdp::bindEphemeral(); });
  }

  KeychainStore keychain;
  platform::DefaultsStore defaults;
  Side side;
  std::string namespaceName;
  // The lab side's own address, for the candidates.
  platform::FixedInterfaces labInterfaces;
  // None for what the account announces: the lab's private addresses mean
  // nothing to this machine's own namespace.
  platform::FixedInterfaces noInterfaces{{}};
  // Set by signIn after construction and released by TearDown on the main executor, before this
  // struct is destroyed.
  std::shared_ptr<VarnoxAccountManager> manager;
};

class CloudRoadNatTest : public ::testing::Test {
 protected:
  static constexpr const char* email = "ada@example.com";
  static constexpr const char* password = "correct horse";

  void SetUp() override {
    // A skip returns from SetUp and the test body does not run, but gtest still calls TearDown,
    // which therefore has to cope with members that were never made.
    if (auto reason = NatLab::unavailableReason()) GTEST_SKIP() << *reason;
    if (auto reason = StunServer::unavailableReason()) GTEST_SKIP() << *reason;
    // The process id keeps processes that run side by side apart, and the counter keeps the tests
    // of one process apart.
    folder = std::filesystem::temp_directory_path() /
             ("cloud-road-nat-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(folder);
    // The lab comes first, because the STUN server and the relay are both placed in its public
    // namespace.
    lab = std::make_unique<NatLab>();
    stun = std::make_unique<StunServer>(StunServer::Options{NatLab::serverAddress, lab->publicNs(), 3478});
    testcloud::StandInCloud::Options options;
    options.stunServers = {stun->hostAndPort()};
    options.relayListenIp = NatLab::serverAddress;
    options.relayNetns = lab->publicNs();
    options.relayGrantsForged = relayGrantsForged;
    cloud = std::make_unique<testcloud::StandInCloud>(options);
    cloud->createAccount(email, password, "Ada");

    std::filesystem::create_directories(folder / "host");
    std::filesystem::create_directories(folder / "viewer");
    host = std::make_unique<Computer>(folder / "host", Side::b, *lab);
    viewer = std::make_unique<Computer>(folder / "viewer", Side::a, *lab);
    // The host signs in before the viewer has joined the account, so its device list has to grow
    // to two before the server starts.
    signIn(*host, "host", "Cloud Host");
    signIn(*viewer, "viewer", "Cloud Viewer");
    // The host knows the viewer's key from its directory.
    ASSERT_TRUE(eventually([&] { return host->manager->devices.get().size() == 2; }));
    startHost();
    startViewer();
  }

  void TearDown() override {
    // The client ends first, so that losing the host can't set off a reconnect while the rest is
    // taken down.
    if (client) client->disconnect(false);
    client.reset();
    if (server) {
      // The server was created on the main executor and is stopped and let go there too.
      onMain([&] {
        server->stop();
        server.reset();
      });
    }
    for (Computer* computer : {host.get(), viewer.get()}) {
      // Both pointers are null after a skipped SetUp.
      if (computer && computer->manager) onMain([&] { computer->manager.reset(); });
    }
    cloud.reset();
    stun.reset();
    lab.reset();
    // With an error code, a file that cannot be removed does not throw out of TearDown.
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  void signIn(Computer& computer, const std::string& role, const std::string& name) {
    computer.manager = testcloud::signedInAccount(testMain(), *cloud, computer.keychain, computer.noInterfaces, email,
                                                  password, role, name, stun->hostAndPort());
  }

  void startHost() {
    HostServer::Setup setup;
    setup.main = &testMain();
    // keychain, defaults and interfaces are plain pointers into host, so host must outlive the
    // server; TearDown resets the server while host still exists.
    setup.keychain = &host->keychain;
    setup.defaults = &host->defaults;
    setup.account = std::make_shared<ManagerDirectory>(host->manager);
    setup.media = media;
    // Free ports are picked for both, so that runs side by side do not compete for a fixed one.
    setup.controlPort = ListenPort::anyFree();
    setup.mediaPort = ListenPort::anyFree();
    setup.interfaces = &host->noInterfaces;
    setup.hostName = "Cloud Host";
    setup.receiveFolder = folder / "host" / "Downloads";
    CloudOfferAnswerer::Settings settings;
    settings.linkTimeoutSeconds = linkTimeoutSeconds;
    // Copies the plain pointer, so the callback depends on the Computer staying alive and not on
    // the fixture's member. The gatherer gets the lab side's interfaces to match, so candidates
    // carry an address that exists where this socket is made.
    settings.bindSocket = [computer = host.get()] { return computer->bindInLab(); };
    settings.gather.interfaces = &host->labInterfaces;
    // Creating, starting and answering offers happen in one call on the main executor, with no
    // wait between them.
    onMain([&] {
      server = HostServer::create(std::move(setup));
      server->start();
      server->answerCloudOffers(host->manager, settings);
    });
    // A failed ASSERT leaves only this helper. SetUp goes on to startViewer, but gtest then skips
    // the test body.
    ASSERT_TRUE(eventually([&] { return server->isListening().get(); }));
  }

  void startViewer() {
    VarnoxClientCloudConnector::Settings settings;
    settings.linkTimeoutSeconds = linkTimeoutSeconds;
    settings.bindSocket = [computer = viewer.get()] { return computer->bindInLab(); };
    settings.gather.interfaces = &viewer->labInterfaces;
    VarnoxClient::Environment environment;
    environment.main = &testMain();
    // Reads the keychain that the viewer signed in with, so the client presents the key that the
    // host's directory lists for it.
    environment.identity = [computer = viewer.get()] { return computer->keychain.loadOrCreateClientIdentity(); };
    environment.cloud = std::make_shared<VarnoxClientCloudConnector>(testMain(), viewer->manager, settings);
    client = VarnoxClient::create(std::move(environment));
    VarnoxClient::Callbacks callbacks;
    // Each callback holds its own shared pointer to reports, so a late call still finds it alive.
    callbacks.onPhaseChanged = [r = reports](const ConnectionPhase& phase) { r->phase(phase); };
    callbacks.onStatsChanged = [r = reports](const SessionStats& stats) { r->stats(stats); };
    callbacks.onAudioPacket = [r = reports](const Bytes&, std::uint64_t) { r->audio(); };
    client->setCallbacks(std::move(callbacks));
  }

  // The host as the viewer's directory shows it.
  HostProfile hostInDirectory() {
    // Filled from inside the polled condition, which runs again until the viewer's account lists
    // the host. ASSERT cannot be used in a function that returns a value, hence EXPECT below.
    std::optional<HostProfile> profile;
    EXPECT_TRUE(eventually([&] {
      for (const CloudDevice& device : viewer->manager->remoteComputers()) {
        if (device.name == "Cloud Host") profile = VarnoxAccountManager::hostProfile(device);
      }
      return profile.has_value();
    }));
    // If the host never appeared, value throws, which ends the test here instead of handing on an
    // empty profile.
    return profile.value();
  }

  // Looks at the latest phase only, so it suits phases that last longer than the 5 ms between two
  // tries. The check for a first report comes before it is dereferenced.
  bool viewerReaches(Case phase, std::chrono::milliseconds limit = 40s) {
    return eventually([&] { return reports->last() && reports->last()->kind() == phase; }, limit);
  }

  // The whole road: the connection through the cloud, the handshake over the
  // channel, the session's start, and media from the host over the link.
  void connectAndStream(const std::string& viewerTier, const std::string& hostTier) {
    // The two tiers are passed separately because the ends name the same path differently, such as
    // "P2P" at the viewer and "direct_p2p" at the host.
    HostProfile profile = hostInDirectory();
    // With no address in the profile, the cloud device id is what leads to the host.
    EXPECT_TRUE(profile.address.empty());
    ASSERT_TRUE(profile.cloudDeviceId.has_value());
    client->connect(profile,
                    InitialStreamRequest(1280, 720, 1.0, 30, VideoCodec::h264420, 8000, true, true, false, false));
    ASSERT_TRUE(viewerReaches(Case::connected)) << (reports->last() ? reports->last()->message() : "no phase");
    ASSERT_TRUE(eventually([&] { return reports->tier() == viewerTier; }));
    // The host promoted the viewer as the account's device, on the link's tier.
    ASSERT_TRUE(eventually([&] { return server->activeTransportTier().get() == hostTier; }));
    EXPECT_TRUE(eventually([&] { return server->activeClientName().get().has_value(); }));
    // start_session reached the host over the channel: its media started.
    ASSERT_TRUE(eventually([&] { return media->lastEvents().lock() != nullptr; }));
    // Media datagrams go the other way over the link itself.
    ASSERT_TRUE(eventually(
        [&] {
          // Sent again on each try, because a single datagram may be lost and one arrival is
          // enough. The viewer's callback counts packets without looking at the 60 filler bytes.
          if (auto events = media->lastEvents().lock()) events->opusPacket(Bytes(60, 0x5A), 1000);
          return reports->audioPackets() > 0;
        },
        20s));
  }

  // This and the timeout are read during SetUp, so a derived fixture has to set them in its
  // constructor.
  bool relayGrantsForged = false;
  double linkTimeoutSeconds = 9;
  // Static, since gtest builds a new fixture object for each test.
  static inline std::atomic<int> counter{0};
  std::filesystem::path folder;
  std::unique_ptr<NatLab> lab;
  std::unique_ptr<StunServer> stun;
  std::unique_ptr<testcloud::StandInCloud> cloud;
  std::unique_ptr<Computer> host;
  std::unique_ptr<Computer> viewer;
  // Must be declared before media, whose initialiser takes it.
  std::shared_ptr<MediaLog> log = std::make_shared<MediaLog>();
  std::shared_ptr<RecordingMediaFactory> media = std::make_shared<RecordingMediaFactory>(log);
  std::shared_ptr<HostServer> server;
  std::shared_ptr<VarnoxClient> client;
  std::shared_ptr<ViewerReports> reports = std::make_shared<ViewerReports>();
};

TEST_F(CloudRoadNatTest, AViewerBehindOneNatReachesAHostBehindAnotherThroughAPunchedPath) {
  connectAndStream("P2P", "direct_p2p");
}

TEST_F(CloudRoadNatTest, WithUdpBetweenTheNatsDroppedTheSessionRunsThroughTheRelay) {
  // Has to come before the connection, or the two sides could punch a direct path first. The relay
  // listens on the public server address, which both sides can still reach.
  lab->dropUdpBetweenRouters();
  connectAndStream("Relay", "relay");
}

TEST_F(CloudRoadNatTest, APausedHostDeclinesAndTheViewerDoesNotRetry) {
  // Stops the server but leaves the host's account signed in, so an offer can still reach the host
  // and be declined.
  onMain([&] { server->stop(); });
  ASSERT_TRUE(eventually([&] { return !server->isListening().get(); }));
  client->connect(hostInDirectory(),
                  InitialStreamRequest(1280, 720, 1.0, 30, VideoCodec::h264420, 8000, true, true, false, false));
  // The phase must be failed and not reconnecting: a refusal is final, unlike the timeout in the
  // forged relay test.
  ASSERT_TRUE(viewerReaches(Case::failed));
  EXPECT_EQ(reports->last()->message(), "Remote access is currently paused on this computer.");
}

// The cloud hands out relay grants that its relay does not honour.
class CloudRoadForgedRelayTest : public CloudRoadNatTest {
 protected:
  CloudRoadForgedRelayTest() {
    relayGrantsForged = true;
    // Shorter than the usual 9 seconds, so the expected timeout comes sooner.
    linkTimeoutSeconds = 2;
  }
};

TEST_F(CloudRoadForgedRelayTest, ARelayThatRefusesLeavesNoPathAndTheViewerRetries) {
  // With direct UDP dropped and the relay grants forged, neither path can be set up.
  lab->dropUdpBetweenRouters();
  client->connect(hostInDirectory(),
                  InitialStreamRequest(1280, 720, 1.0, 30, VideoCodec::h264420, 8000, true, true, false, false));
  // The viewer waits 1 second before its retry, as the message says, which leaves the 5 ms polling
  // ample time to see this phase.
  ASSERT_TRUE(viewerReaches(Case::reconnecting));
  EXPECT_EQ(reports->last()->message(),
            "Timed out establishing direct P2P or Relay UDP link \u2014 retrying in 1s (attempt 1)\u2026");
  // Ends the retries before the host is looked at, so that a second attempt does not disturb the
  // counts.
  client->disconnect(false);
  // The host admitted nobody.
  EXPECT_EQ(onMain([&] { return server->handshakingSessionCount(); }), 0u);
  EXPECT_FALSE(onMain([&] { return server->activeClientId().get().has_value(); }));
}

}  // namespace
}  // namespace varnox::test
