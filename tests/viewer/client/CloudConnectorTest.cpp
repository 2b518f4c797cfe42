#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>

#include "core/codec/Base64.hpp"
#include "core/store/KeychainStore.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/support/StunServer.hpp"
#include "tests/support/cloud/AccountEnvironment.hpp"
#include "tests/support/cloud/SignedInAccount.hpp"
#include "tests/support/cloud/TestMainThread.hpp"
#include "tests/viewer/client/ClientHarness.hpp"
#include "transport/VarnoxPunchSecret.hpp"
#include "viewer/client/VarnoxClientCloudConnector.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;
using Case = ConnectionPhase::Case;

// The account managers run on the test program's main thread.
using testcloud::onMain;
using testcloud::testMain;

// A keychain of its own in a folder that goes with it.
struct TemporaryKeychain {
  // The folder comes first, so it exists before the store opens its file in it and is removed only
  // after the store is gone.
  TemporaryFolder folder;
  KeychainStore store{std::make_shared<platform::FileSecretStore>(folder.path() / "secrets")};
  operator KeychainStore&() { return store; }
};

// The viewer's account and a host device of the same account signed in to
// the stand-in on loopback, with a real STUN server on loopback. The test
// answers the host's offers itself.
class CloudConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ends the setup early; GoogleTest then leaves out the test body but still calls TearDown.
    if (auto reason = StunServer::unavailableReason()) GTEST_SKIP() << *reason;
    stun = std::make_unique<StunServer>(StunServer::Options{});
    testcloud::StandInCloud::Options options;
    options.stunServers = {stun->hostAndPort()};
    cloud = std::make_unique<testcloud::StandInCloud>(options);
    cloud->createAccount("ada@example.com", "correct horse");
    viewerAccount = signIn(viewerKeychain, "viewer", "Viewer");
    hostAccount = signIn(hostKeychain, "host", "Cloud Host");
    hostDeviceId = onMain([&] { return hostAccount->localDeviceId(); });
    onMain([&] {
      // Runs on the main thread, so it only queues the offer and wakes nextOffer. It points into
      // the fixture, which is why TearDown destroys the account before the queue and mutex go.
      hostAccount->onIncomingConnect = [this](const CloudIncomingConnect& offer) {
        std::lock_guard lock(mutex);
        offers.push_back(offer);
        arrived.notify_all();
      };
    });
  }

  // Destroys the accounts on the thread they run on. After a skipped setup both pointers are still
  // null and the resets do nothing.
  void TearDown() override {
    onMain([&] {
      viewerAccount.reset();
      hostAccount.reset();
    });
  }

  std::shared_ptr<VarnoxAccountManager> signIn(KeychainStore& keychain, const std::string& role,
                                               const std::string& name) {
    return testcloud::signedInAccount(testMain(), *cloud, keychain, noInterfaces, "ada@example.com", "correct horse",
                                      role, name, stun->hostAndPort());
  }

  // The default timeouts leave a loopback link ample time; the table test passes fractions of a
  // second because it waits for them to run out.
  std::shared_ptr<VarnoxClientCloudConnector> connector(std::shared_ptr<VarnoxAccountManager> account,
                                                        double linkTimeoutSeconds = 9,
                                                        double negotiationTimeoutSeconds = 10) {
    VarnoxClientCloudConnector::Settings settings;
    settings.linkTimeoutSeconds = linkTimeoutSeconds;
    settings.negotiationTimeoutSeconds = negotiationTimeoutSeconds;
    // With no interfaces to list there are no local network candidates, which leaves the address
    // learnt through STUN as the single one a test expects.
    settings.gather.interfaces = &noInterfaces;
    settings.gather.defaultStunServer = stun->hostAndPort();
    return std::make_shared<VarnoxClientCloudConnector>(testMain(), account, settings);
  }

  CloudIncomingConnect nextOffer() {
    std::unique_lock lock(mutex);
    // The condition is checked before waiting, so an offer that arrived earlier is taken at once.
    // After ten seconds without one this throws, which fails the test instead of hanging it.
    if (!arrived.wait_for(lock, 10s, [&] { return !offers.empty(); })) throw std::runtime_error("no offer");
    CloudIncomingConnect offer = offers.front();
    offers.pop_front();
    return offer;
  }

  void answer(const CloudIncomingConnect& offer, const std::vector<CloudTransportCandidate>& candidates, bool accepted,
              const std::optional<std::string>& reason = std::nullopt) {
    onMain(
        [&] { hostAccount->sendConnectAnswer(offer.sessionId, offer.viewerDeviceId, candidates, accepted, reason); });
  }

  // The host's side of an accepted offer: its own socket and candidates,
  // the answer, and the link as the host.
  std::shared_ptr<VarnoxRudpChannel> acceptAndLink(const CloudIncomingConnect& offer) {
    // One socket serves the whole exchange: the address STUN reports belongs to it, so the link
    // must be made from the same one. It is only lent to the calls below until the channel takes
    // ownership at the end.
    VarnoxPosixUdp::BoundSocket socket = VarnoxPosixUdp::bindEphemeral();
    VarnoxPosixUdp::GatherOptions gather;
    gather.interfaces = &noInterfaces;
    auto candidates =
        VarnoxPosixUdp::gatherCandidates(socket.fd.get(), socket.localPort, {stun->hostAndPort()}, gather);
    // The answer has to go out before the link is started: it brings the viewer this side's
    // candidates, while establishLink blocks the thread.
    answer(offer, candidates, true);
    // Nonce and session id both come from the offer, so this end works from the same values as the
    // viewer that sent them.
    Bytes secret = VarnoxPunchSecret::fromOffer(offer.punchNonceB64, offer.sessionId);
    auto link = VarnoxPosixUdp::establishLink(socket.fd.get(), offer.sessionId, secret, offer.candidates, std::nullopt,
                                              true, 9.0);
    return VarnoxRudpChannel::create(link, std::move(socket.fd));
  }

  HostProfile profileOf(const ScriptedHost& host) {
    HostProfile profile = cloudOnlyProfile(host);
    // Replaces the made-up device id with that of the signed-in host, to which the cloud can
    // deliver the offer.
    profile.cloudDeviceId = hostDeviceId;
    return profile;
  }

  // The keychains, the interface list and the servers are declared before the accounts that use
  // them, and so outlive them.
  TemporaryKeychain viewerKeychain;
  TemporaryKeychain hostKeychain;
  platform::FixedInterfaces noInterfaces{{}};
  std::unique_ptr<StunServer> stun;
  std::unique_ptr<testcloud::StandInCloud> cloud;
  std::shared_ptr<VarnoxAccountManager> viewerAccount;
  std::shared_ptr<VarnoxAccountManager> hostAccount;
  std::string hostDeviceId;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<CloudIncomingConnect> offers;
};

TEST_F(CloudConnectorTest, TheClientNegotiatesLinksAndHandshakesOverTheChannel) {
  ScriptedHost host;
  ClientRig rig(ClientTunables{}, connector(viewerAccount));
  rig.client->connect(profileOf(host), defaultRequest());
  CloudIncomingConnect offer = nextOffer();
  // The viewer's 24-byte secret and its candidate through STUN.
  EXPECT_EQ(base64Decode(offer.punchNonceB64.value_or("")).value_or(Bytes()).size(), 24u);
  ASSERT_EQ(offer.candidates.size(), 1u);
  EXPECT_EQ(offer.candidates[0].kind, "server_reflexive");

  // From here the handshake is the same as over a direct connection; only the channel beneath it
  // differs.
  auto session = host.sessionOver(acceptAndLink(offer));
  HandshakeScript script;
  script.viewerEd25519Pub = rig.identity->publicKey();
  session->runHandshake(script);
  session->expect("start_session");
  ASSERT_TRUE(rig.waitForPhase(Case::connected));
  EXPECT_TRUE(session->expectDatagram(UdpKind::udpBind).plaintext.empty());
  ASSERT_TRUE(rig.reports->waitFor([&] { return !rig.reports->stats.empty(); }));
  // The tier reads LAN even though the viewer's one candidate is server_reflexive, so it is not
  // simply taken from the candidate's kind.
  EXPECT_EQ(rig.reports->read([&] { return rig.reports->stats.back().transportTier; }), "LAN");
}

// Runs one table of outcomes: being signed out or declined ends in failed with the bare reason,
// while a missing answer or path ends in reconnecting, with the reason followed by the retry
// notice.
TEST_F(CloudConnectorTest, RefusalsAreFinalAndAMissingPathIsRetried) {
  struct Row {
    const char* name;
    bool signedIn;
    bool answered;
    std::optional<std::string> declined;
    Case outcome;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"signed out", false, false, std::nullopt, Case::failed, "Sign into Varnox Cloud to connect across networks."},
      {"declined", true, true, "Not now.", Case::failed, "Not now."},
      {"no answer", true, false, std::nullopt, Case::reconnecting,
       "Timed out waiting for target computer to respond. \u2014 retrying in 1s (attempt 1)\u2026"},
      {"no path", true, true, std::nullopt, Case::reconnecting,
       "Timed out establishing direct P2P or Relay UDP link \u2014 retrying in 1s (attempt 1)\u2026"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TemporaryKeychain signedOutKeychain;
    std::shared_ptr<VarnoxAccountManager> account = viewerAccount;
    if (!row.signedIn) {
      // An account over an empty keychain of its own, never signed in, so the attempt fails before
      // any offer is sent and the row does not wait for one.
      VarnoxAccountManager::Environment environment =
          testcloud::standInEnvironment(testMain(), *cloud, signedOutKeychain.store, noInterfaces,
                                        std::make_shared<DispatchCloudTimers>(), "Viewer", stun->hostAndPort());
      account = onMain([&] { return VarnoxAccountManager::create(std::move(environment)); });
    }
    ScriptedHost host;
    // Linking gets 0.3 seconds and negotiation 0.5, so the rows that wait for a timeout stay
    // short.
    ClientRig rig(ClientTunables{}, connector(account, 0.3, 0.5));
    rig.client->connect(profileOf(host), defaultRequest());
    if (row.signedIn) {
      // Taken even in the row that never answers; left in the queue, it would be handed to the
      // next row as its own offer.
      CloudIncomingConnect offer = nextOffer();
      // A host that accepts with nowhere to reach it.
      std::vector<CloudTransportCandidate> nowhere = {{"host_lan", "not an address", 1000}};
      if (row.answered) {
        // A declining answer carries no candidates, and its reason becomes the phase's text. The
        // accepting one names an address that cannot be parsed, so the link has no target and runs
        // into its timeout.
        answer(offer, row.declined ? std::vector<CloudTransportCandidate>{} : nowhere, !row.declined, row.declined);
      }
    }
    ASSERT_TRUE(rig.waitForPhase(row.outcome));
    EXPECT_EQ(rig.phases().back().message(), row.text);
    // Stops the pending retry of the reconnecting rows, which could otherwise put another offer in
    // the queue.
    rig.client->disconnect(false);
    if (!row.signedIn) onMain([&] { account.reset(); });
  }
}

TEST_F(CloudConnectorTest, ACancelledAttemptReportsNothingWhenTheAnswerComesLater) {
  std::promise<void> answered;
  // Tells the test when the late answer has really reached the viewer's account. The handler
  // refers to a local promise and is therefore cleared at the end.
  onMain([&] { viewerAccount->onConnectAnswer = [&answered](const CloudConnectAnswer&) { answered.set_value(); }; });
  ScriptedHost host;
  std::atomic<int> completions{0};
  // The connector is a temporary that the test lets go of right here; the attempt is what the test
  // holds on to and cancels.
  auto attempt = connector(viewerAccount)->connect(profileOf(host), [&](auto) { ++completions; });
  CloudIncomingConnect offer = nextOffer();
  // Waiting for the offer first makes sure the cancel falls between offer and answer, the moment
  // this test is about.
  attempt->cancel();
  answer(offer, {{"server_reflexive", "127.0.0.1:9", 100}}, true);
  answered.get_future().wait();
  // Whatever the answer set going on the main thread has run by now.
  onMain([] {});
  // A second round trip also covers work that was itself posted by a task running before the
  // first.
  onMain([] {});
  EXPECT_EQ(completions.load(), 0);
  attempt.reset();
  onMain([&] { viewerAccount->onConnectAnswer = nullptr; });
}

}  // namespace
}  // namespace varnox::test
