#include <gtest/gtest.h>

#include "tests/cloud/CloudTestFixture.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

class SignalingSocketTest : public CloudTest {
 protected:
  // Static because the constructor calls it to build the base class's argument, before this
  // object's own members exist.
  static testcloud::StandInCloud::Options options() {
    testcloud::StandInCloud::Options options;
    options.relay = false;
    return options;
  }
  SignalingSocketTest() : CloudTest(options()) {}

  // A signed-in installation whose session has started.
  std::shared_ptr<VarnoxAccountManager> started(const std::string& name, bool newAccount = true) {
    // The name selects the installation's keychain. With newAccount false it signs in to an
    // account that must already exist, so "desk" has to be started before "laptop" joins it.
    KeychainStore& keychain = keychainNamed(name);
    if (newAccount) {
      signUp(keychain);
    } else {
      signIn(keychain);
    }
    auto manager = makeManager(keychain);
    // Set before the start, because the role given here goes into the query of the first upgrade
    // ("role=both").
    onMain([&] { manager->configureLocalPresence("both", true, false); });
    // This waits for the session, not for the socket: with snapshots held back it still returns,
    // and wsConnected is false then. Hence the separate waitReady().
    await([&](auto done) { manager->startIfSignedIn(done); });
    return manager;
  }

  // A failed ASSERT leaves only this helper, not the calling test, which carries on with its next
  // line.
  void waitReady(VarnoxAccountManager& manager) {
    ASSERT_TRUE(runUntil([&] { return manager.wsConnected.get(); }));
  }

  // Sends a message that changes the STUN list, and waits for it: everything
  // sent before it has been handled then.
  void sendAndSettle(VarnoxAccountManager& manager, const std::vector<std::string>& texts) {
    // The counter is raised before use, so the first marker ends in 4001 and no two calls share
    // one. A list left by an earlier call can therefore not end the wait too soon.
    std::string marker = "127.0.0.1:" + std::to_string(++markers_);
    for (const std::string& text : texts) cloud.sendRaw(manager.localDeviceId(), text);
    // The marker goes last on the same socket, and messages are handled in order. It names no
    // devices, so the directory stays as the texts before it left it and can be compared
    // afterwards.
    cloud.sendRaw(manager.localDeviceId(),
                  nlohmann::json{{"type", "directory_snapshot"}, {"stun_servers", {marker}}}.dump());
    ASSERT_TRUE(runUntil([&] { return manager.stunServers.get() == std::vector<std::string>{marker}; }));
  }

  // Waits until the manager schedules one more timer of this purpose, and
  // returns its delay in seconds.
  double nextDelay(std::string_view purpose) {
    // The count is kept per purpose and by reference, so the update below is remembered for the
    // next call. If several timers were added since the last call, only the newest is reported:
    // with 1 seen and 4 in the history, the fourth delay is returned and 4 are marked as seen.
    std::size_t& seen = seen_[std::string(purpose)];
    EXPECT_TRUE(runUntil([&] { return timers->history(purpose).size() > seen; }));
    std::vector<CloudTimers::Duration> history = timers->history(purpose);
    // The failed wait is already recorded above; returning here keeps back() from being called on
    // an empty history.
    if (history.size() <= seen) return 0;
    seen = history.size();
    return std::chrono::duration<double>(history.back()).count();
  }
  double nextReconnectDelay() { return nextDelay(CloudTimers::reconnect); }

  // Refused upgrades count too, which the reconnection tests rely on while the route answers 503.
  int upgrades() const { return cloud.requestCount("GET", "/v1/ws"); }

 private:
  int markers_ = 4000;
  std::map<std::string, std::size_t> seen_;
};

TEST_F(SignalingSocketTest, TheSocketIsReadyOnlyWithItsFirstSnapshot) {
  // Held before the manager starts, so that its socket opens without the snapshot that would make
  // it ready.
  cloud.holdSnapshots();
  auto manager = started("desk");
  ASSERT_TRUE(runUntil([&] { return cloud.openSockets(manager->localDeviceId()) == 1; }));
  drain();
  EXPECT_FALSE(manager->wsConnected.get());

  cloud.setStunServers({"127.0.0.1:3999"});
  cloud.releaseSnapshots();
  waitReady(*manager);
  EXPECT_EQ(manager->stunServers.get(), std::vector<std::string>{"127.0.0.1:3999"});
  ASSERT_EQ(manager->devices.get().size(), 1u);
  EXPECT_TRUE(manager->devices.get()[0].online);

  // A snapshot without devices still counts and leaves the directory.
  std::vector<CloudDevice> directory = manager->devices.get();
  sendAndSettle(*manager, {R"({"type":"directory_snapshot"})"});
  EXPECT_EQ(manager->devices.get(), directory);
  EXPECT_TRUE(manager->wsConnected.get());
  for (const auto& request : cloud.requests()) {
    if (request.path == "/v1/ws") {
      EXPECT_EQ(request.query, "device_id=" + manager->localDeviceId() + "&role=both");
    }
  }
}

TEST_F(SignalingSocketTest, TheDirectoryFollowsTheAccountsOtherDevices) {
  auto desk = started("desk");
  waitReady(*desk);
  auto laptop = started("laptop", false);
  waitReady(*laptop);
  // Reads the desk's directory afresh at each poll. A laptop that is not listed yet counts as a
  // failed check, so the wait goes on.
  auto laptopIn = [&](const std::function<bool(const CloudDevice&)>& check) {
    return runUntil([&] {
      for (const CloudDevice& device : desk->devices.get())
        if (device.device_id == laptop->localDeviceId()) return check(device);
      return false;
    });
  };
  EXPECT_TRUE(laptopIn([](const CloudDevice& device) { return device.online; }));
  // The desk's own entry is left out here: the directory holds two devices, but only the laptop is
  // a remote computer. After the removal below, the directory still has one entry and this list is
  // empty.
  ASSERT_EQ(desk->remoteComputers().size(), 1u);
  EXPECT_EQ(desk->remoteComputers()[0].device_id, laptop->localDeviceId());

  std::exception_ptr renameFailure;
  // Needed beside the exception pointer, because a null pointer means both "not finished yet" and
  // "succeeded".
  bool renamed = false;
  main.post([&] {
    laptop->renameDevice(laptop->localDeviceId(), "Laptop", [&](std::exception_ptr failure) {
      renameFailure = failure;
      renamed = true;
    });
  });
  ASSERT_TRUE(runUntil([&] { return renamed; }));
  EXPECT_EQ(renameFailure, nullptr);
  EXPECT_TRUE(laptopIn([](const CloudDevice& device) { return device.name == "Laptop"; }));

  // Disconnecting only turns the laptop's entry offline; it takes the removal further down to drop
  // the entry from the desk's directory.
  onMain([&] { laptop->disconnectWebSocket(); });
  EXPECT_TRUE(laptopIn([](const CloudDevice& device) { return !device.online; }));

  await([&](auto done) { laptop->removeDevice(laptop->localDeviceId(), done); });
  EXPECT_TRUE(runUntil([&] { return desk->devices.get().size() == 1; }));
  EXPECT_TRUE(desk->remoteComputers().empty());
}

TEST_F(SignalingSocketTest, OffersAndRepliesReachTheirCallbacks) {
  auto desk = started("desk");
  waitReady(*desk);
  std::vector<CloudIncomingConnect> offers;
  std::vector<CloudConnectOfferAck> acks;
  std::vector<CloudConnectAnswer> answers;
  std::vector<std::vector<std::string>> errors;
  onMain([&] {
    desk->onIncomingConnect = [&](const CloudIncomingConnect& offer) { offers.push_back(offer); };
    desk->onConnectOfferAck = [&](const CloudConnectOfferAck& ack) { acks.push_back(ack); };
    desk->onConnectAnswer = [&](const CloudConnectAnswer& answer) { answers.push_back(answer); };
    desk->onConnectError = [&](const std::string& session, const std::string& code, const std::string& message) {
      errors.push_back({session, code, message});
    };
  });
  // The first offer is complete apart from a key of the wrong type, the second has nothing but its
  // session id. The acknowledgement carries a relay with only an endpoint, and the error has no
  // code.
  sendAndSettle(*desk, {
                           R"({"type":"incoming_connect","session_id":"vx-1","viewer_device_id":"v",)"
                           R"("candidates":[{"kind":"host_lan","addr":"192.168.1.4:5000","priority":9}],)"
                           R"("punch_nonce_b64":"bm9uY2U=","viewer_ed25519_pub":7})",
                           R"({"type":"incoming_connect","session_id":"vx-2"})",
                           R"({"type":"connect_offer_sent","session_id":"vx-3","target_device_id":"t",)"
                           R"("host_ed25519_pub":"a2V5","host_fingerprint":"F","relay":{"endpoint":"x"}})",
                           R"({"type":"connect_answer","session_id":"vx-3","host_device_id":"t","accepted":false,)"
                           R"("reason":"Hosting is paused."})",
                           R"({"type":"connect_error","session_id":"vx-4","message":"Target is offline."})",
                       });
  // Only "vx-1" arrives: an offer without its required fields is dropped and does not reach the
  // callback.
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].sessionId, "vx-1");
  EXPECT_EQ(offers[0].candidates.size(), 1u);
  EXPECT_EQ(offers[0].punchNonceB64, "bm9uY2U=");
  // A number where the optional key's text belongs is read as an absent key, and the offer is
  // still delivered.
  EXPECT_FALSE(offers[0].viewerEd25519PubB64.has_value());
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].hostEd25519PubB64, "a2V5");
  // An incomplete relay is dropped on its own; the acknowledgement around it survives.
  EXPECT_FALSE(acks[0].relay.has_value());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].accepted);
  EXPECT_EQ(answers[0].reason, "Hosting is paused.");
  // The message had no code, so the callback gets "error" in its place.
  EXPECT_EQ(errors, (std::vector<std::vector<std::string>>{{"vx-4", "error", "Target is offline."}}));
}

TEST_F(SignalingSocketTest, MalformedMessagesChangeNothing) {
  auto desk = started("desk");
  waitReady(*desk);
  std::vector<CloudDevice> directory = desk->devices.get();
  cloud.sendBinary(desk->localDeviceId(), R"({"type":"device_removed","device_id":"x"})");
  // The update and the presence message name the desk's real id but lack the remaining fields, so
  // a handler that filled in defaults would alter the directory. The last text is 1000 opened and
  // never closed objects.
  sendAndSettle(
      *desk, {"not json", "[1,2]", "{}", R"({"type":"pong"})", R"({"type":null})",
              R"({"type":"device_removed","device_id":5})",
              R"({"type":"device_updated","device":{"device_id":")" + desk->localDeviceId() + R"("}})",
              R"({"type":"device_presence","device_id":")" + desk->localDeviceId() + R"("})", std::string(1000, '{')});
  EXPECT_EQ(desk->devices.get(), directory);
  EXPECT_TRUE(desk->wsConnected.get());
  // Still the first upgrade: none of these messages made the manager drop its socket and
  // reconnect.
  EXPECT_EQ(upgrades(), 1);
}

TEST_F(SignalingSocketTest, ReconnectsWithAGrowingDelayThatASnapshotResets) {
  auto desk = started("desk");
  waitReady(*desk);
  // Set before the drop, so that the attempts that follow are all refused.
  cloud.failRoute("GET", "/v1/ws", 503, "Come back later.");
  cloud.dropSockets();
  ASSERT_TRUE(runUntil([&] { return !desk->wsConnected.get(); }));

  std::vector<double> delays;
  for (int attempt = 0; attempt < 6; ++attempt) {
    // Waiting for the timer first matters: time advanced before it is scheduled would not count
    // towards it. The upgrade count is also read before advancing, since the attempt may start at
    // once.
    delays.push_back(nextReconnectDelay());
    int before = upgrades();
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(delays.back())));
    ASSERT_TRUE(runUntil([&] { return upgrades() == before + 1; }));
  }
  delays.push_back(nextReconnectDelay());
  // Each delay is 1.8 times the one before, capped at 30 seconds: 3 × 1.8 = 5.4, then 9.72, then
  // 17.496, and the next product, about 31.5, becomes 30. Six refused attempts plus the initial
  // drop give seven delays.
  const std::vector<double> expected = {3, 5.4, 9.72, 17.496, 30, 30, 30};
  ASSERT_EQ(delays.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(delays[i], expected[i], 1e-3) << i;
  // Every failure tried one token refresh; the account survived them all.
  EXPECT_EQ(cloud.requestCount("POST", "/v1/auth/refresh"), 7);
  EXPECT_TRUE(desk->isSignedIn());

  cloud.clearFailures();
  // Runs out the seventh delay, which was still pending. This attempt succeeds, and its snapshot
  // brings the next delay back from 30 to 3 seconds.
  advance(std::chrono::milliseconds(30'000));
  waitReady(*desk);
  cloud.dropSockets();
  EXPECT_NEAR(nextReconnectDelay(), 3.0, 1e-9);
}

TEST_F(SignalingSocketTest, SigningOutDuringTheDelayEndsTheLoop) {
  auto desk = started("desk");
  waitReady(*desk);
  cloud.failRoute("GET", "/v1/ws", 503, "Come back later.");
  cloud.dropSockets();
  // The value is not needed; the call makes sure that the reconnect timer is running when the
  // sign-out comes.
  nextReconnectDelay();
  int before = upgrades();
  await([&](auto done) { desk->signOut(done); });
  EXPECT_TRUE(timers->pending(CloudTimers::reconnect).empty());
  // Twice the longest reconnect delay, so a timer that outlived the sign-out would have shown up
  // as another upgrade.
  advance(std::chrono::milliseconds(60'000));
  EXPECT_EQ(upgrades(), before);
  EXPECT_FALSE(desk->wsConnected.get());
}

// Remote access switched off while the cloud cannot be reached is sent
// again once the socket is back, so the account's other devices stop
// offering a paused host; a flag the cloud acknowledged is not sent again.
TEST_F(SignalingSocketTest, AFlagTheCloudMissedIsSentAgainWhenTheSocketComesBack) {
  auto desk = started("desk");
  waitReady(*desk);
  auto laptop = started("laptop", false);
  waitReady(*laptop);
  const std::string deskId = desk->localDeviceId();
  const std::string devicePath = "/v1/devices/" + deskId;
  auto laptopSeesDeskHosting = [&](bool enabled) {
    return runUntil([&] {
      for (const CloudDevice& device : laptop->devices.get())
        if (device.device_id == deskId) return device.host_enabled == enabled;
      return false;
    });
  };
  ASSERT_TRUE(laptopSeesDeskHosting(true));

  cloud.failRoute("PATCH", "/v1/devices/*", 503, "Come back later.");
  cloud.failRoute("GET", "/v1/ws", 503, "Come back later.");
  // Only the desk loses its socket. The laptop stays connected, as it is the witness of what the
  // cloud tells other devices.
  cloud.dropSocketsOf(deskId);
  ASSERT_TRUE(runUntil([&] { return !desk->wsConnected.get(); }));
  // The callback runs although the PATCH is answered with 503, so the failed request is already in
  // the count when the next line reads it.
  await([&](auto done) { desk->setLocalHostEnabled(false, done); });
  EXPECT_EQ(cloud.requestCount("PATCH", devicePath), 1);
  EXPECT_TRUE(laptopSeesDeskHosting(true)) << "the cloud never heard of it";

  auto inMs = [](double seconds) { return std::chrono::milliseconds(static_cast<int>(seconds * 1000)); };
  // The cloud is still away at the first reconnection, which fails.
  advance(inMs(nextReconnectDelay()));
  // This second delay is scheduled only after the first attempt has failed, which makes it the
  // point to check that a failed reconnection sends no PATCH.
  const double again = nextReconnectDelay();
  EXPECT_EQ(cloud.requestCount("PATCH", devicePath), 1);

  cloud.clearFailures();
  advance(inMs(again));
  waitReady(*desk);
  EXPECT_TRUE(laptopSeesDeskHosting(false));
  EXPECT_EQ(cloud.requestCount("PATCH", devicePath), 2);

  cloud.dropSocketsOf(deskId);
  ASSERT_TRUE(runUntil([&] { return !desk->wsConnected.get(); }));
  advance(inMs(nextReconnectDelay()));
  waitReady(*desk);
  // Neither this reconnection nor the explicit refresh repeats the flag: the count stays at one
  // refused and one accepted PATCH.
  await([&](auto done) { desk->refreshMe(done); });
  EXPECT_EQ(cloud.requestCount("PATCH", devicePath), 2);
}

TEST_F(SignalingSocketTest, AStaleSocketsFailureLeavesTheLiveOneAlone) {
  auto desk = started("desk");
  waitReady(*desk);
  webSockets->holdFailures(true);
  // Connecting again replaces the live socket. The old one's failure is held back, so it can be
  // delivered after the new socket is ready.
  onMain([&] { desk->connectWebSocket(); });
  // The new socket is ready before the old one's failure arrives.
  ASSERT_TRUE(runUntil([&] { return webSockets->heldFailures() == 1 && desk->wsConnected.get(); }));
  webSockets->holdFailures(false);
  webSockets->releaseFailures();
  drain();
  // A failure of the live socket would clear wsConnected, schedule a reconnect and try a token
  // refresh. These checks show that the late failure did none of the three.
  EXPECT_TRUE(desk->wsConnected.get());
  EXPECT_TRUE(timers->pending(CloudTimers::reconnect).empty());
  EXPECT_EQ(cloud.requestCount("POST", "/v1/auth/refresh"), 0);
  // The live socket still works.
  sendAndSettle(*desk, {});
}

TEST_F(SignalingSocketTest, KeepAlivePingsGoOutEvery25Seconds) {
  auto desk = started("desk");
  waitReady(*desk);
  // One millisecond short of the interval the timer is still pending; the next millisecond sends
  // the ping. The later 25 seconds show that the timer is set again after it fires.
  advance(24'999ms);
  EXPECT_EQ(timers->pending(CloudTimers::keepAlive), std::vector<CloudTimers::Duration>{25s});
  advance(1ms);
  ASSERT_TRUE(runUntil([&] { return cloud.receivedFrom(desk->localDeviceId()).size() == 1; }));
  EXPECT_EQ(cloud.receivedFrom(desk->localDeviceId())[0], R"({"type":"ping"})");
  advance(25'000ms);
  ASSERT_TRUE(runUntil([&] { return cloud.receivedFrom(desk->localDeviceId()).size() == 2; }));
  // The hub's "pong" answers are ignored.
  EXPECT_TRUE(desk->wsConnected.get());
}

TEST_F(SignalingSocketTest, EnsureLiveWebSocketProbesAReadySocketAndReconnectsOtherwise) {
  auto desk = started("desk");
  waitReady(*desk);

  // A ready socket that answers the probe is kept and nothing else is sent.
  await([&](auto done) { desk->ensureLiveWebSocket(done); });
  // Marks the first probe's timer as seen, so that the same call further down waits for the second
  // probe's. The probe itself is not among the messages the cloud received, unlike the
  // keep-alive's JSON ping.
  nextDelay(CloudTimers::pingProbe);
  EXPECT_EQ(upgrades(), 1);
  EXPECT_TRUE(cloud.receivedFrom(desk->localDeviceId()).empty());

  // One whose pong does not come within the probe's time-out is replaced.
  webSockets->swallowPongs(true);
  bool done = false;
  main.post([&] { desk->ensureLiveWebSocket([&] { done = true; }); });
  EXPECT_NEAR(nextDelay(CloudTimers::pingProbe), 1.5, 1e-9);
  advance(1499ms);
  EXPECT_FALSE(done);
  EXPECT_EQ(upgrades(), 1);
  advance(1ms);
  ASSERT_TRUE(runUntil([&] { return done; }));
  webSockets->swallowPongs(false);
  EXPECT_EQ(upgrades(), 2);
  EXPECT_TRUE(desk->wsConnected.get());

  // A socket that never gets ready: two attempts, a token refresh between them.
  cloud.failRoute("GET", "/v1/ws", 503, "Come back later.");
  cloud.dropSockets();
  ASSERT_TRUE(runUntil([&] { return !desk->wsConnected.get(); }));
  // This and the next line mark the timers scheduled so far as seen, including the readiness wait
  // of the replacement socket above, so the loop below measures only the new call's waits.
  nextReconnectDelay();
  nextDelay(CloudTimers::readiness);
  done = false;
  main.post([&] { desk->ensureLiveWebSocket([&] { done = true; }); });
  // One round per attempt, 3 seconds each, so the call gives up after 6 seconds. Its callback runs
  // even then: it reports that the effort has ended, not that the socket is ready.
  for (int wait = 0; wait < 2; ++wait) {
    EXPECT_NEAR(nextDelay(CloudTimers::readiness), 3.0, 1e-9);
    advance(3000ms);
  }
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_FALSE(desk->wsConnected.get());
}

TEST_F(SignalingSocketTest, OneSnapshotReleasesEveryoneWaiting) {
  auto desk = started("desk");
  waitReady(*desk);
  cloud.holdSnapshots();
  cloud.dropSockets();
  ASSERT_TRUE(runUntil([&] { return !desk->wsConnected.get(); }));
  int finished = 0;
  // Both calls are made in one main-thread task, so both are waiting before a snapshot can arrive.
  // An open socket releases neither of them; the one snapshot releases both.
  main.post([&] {
    desk->ensureLiveWebSocket([&] { ++finished; });
    desk->ensureLiveWebSocket([&] { ++finished; });
  });
  ASSERT_TRUE(runUntil([&] { return cloud.openSockets(desk->localDeviceId()) >= 1; }));
  drain();
  EXPECT_EQ(finished, 0);
  cloud.releaseSnapshots();
  ASSERT_TRUE(runUntil([&] { return finished == 2; }));
  EXPECT_TRUE(desk->wsConnected.get());
}

class SecureSignalingTest : public CloudTest {
 protected:
  static testcloud::StandInCloud::Options options() {
    testcloud::StandInCloud::Options options;
    options.tls = true;
    options.basePath = "/api";
    options.relay = false;
    return options;
  }
  SecureSignalingTest() : CloudTest(options()) {}
};

TEST_F(SecureSignalingTest, RunsOverTlsWithTheRestApiBelowABasePath) {
  KeychainStore& keychain = keychainNamed("desk");
  signUp(keychain);
  auto desk = makeManager(keychain);
  await([&](auto done) { desk->startIfSignedIn(done); });
  ASSERT_TRUE(runUntil([&] { return desk->wsConnected.get(); }));
  EXPECT_EQ(desk->devices.get().size(), 1u);
  EXPECT_EQ(cloud.requestCount("POST", "/v1/devices/register"), 1);
  EXPECT_EQ(cloud.requestCount("GET", "/v1/ws"), 1);
  // The upgrade is the last request, after the device's registration. The cloud records paths
  // without the "/api" base, so they read the same as in the other tests.
  EXPECT_EQ(cloud.requests().back().path, "/v1/ws");
}

}  // namespace
}  // namespace varnox::test
