/*
 * Checks how the viewer gets over a lost connection: which errors end it for good, how retries are
 * spaced and worded, what a goodbye or a disconnect does, how a resume probes the session, and
 * when a changed network path is announced. Silence is judged by a manual clock, while keepalive
 * ticks and retry delays run in real time, so a test moves the clock and then waits for the
 * effect. The host's side is played on the test thread, and the recorded phases are the main
 * evidence.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "core/crypto/VarnoxCryptoError.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/viewer/client/ClientHarness.hpp"
#include "transport/VarnoxUdpError.hpp"
#include "transport/rudp/VarnoxRudpError.hpp"
#include "viewer/client/VarnoxClientError.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;
using Case = ConnectionPhase::Case;

TEST(FailureClassification, OnlyRefusalsOfTheirOwnDomainAreFinal) {
  struct Row {
    const char* name;
    std::exception_ptr error;
    bool final;
  };
  // Taking the value as auto keeps its concrete class in the exception pointer, which a conversion
  // to a common base would lose.
  auto error = [](auto value) { return std::make_exception_ptr(value); };
  // The numbers 3 and 4 turn up here under other domains to show that a number alone does not make
  // an error final. Among the cloud's codes 400, 401 and 403 are final, while 408 is worth another
  // attempt.
  const std::vector<Row> rows = {
      {"the host's auth_error", error(VarnoxClientError::authenticationRejected(std::nullopt)), true},
      {"a refused verification", error(VarnoxClientError::authFailed(std::nullopt)), true},
      {"a connect time-out", error(VarnoxClientError::directConnectTimedOut()), false},
      {"the host closing", error(VarnoxClientError::connectionClosedByHost()), false},
      {"no address", error(VarnoxClientError::noReachableHostAddress()), false},
      {"a bad signature", error(VarnoxCryptoError::invalidSignature()), true},
      {"a bad pinned key", error(VarnoxCryptoError::invalidBase64()), true},
      {"a malformed host key",
       error(platform::PlatformCryptoError(platform::PlatformCryptoError::Code::incorrectKeySize)), true},
      {"the cloud: not signed in", error(DomainError(cloudErrorDomain, 401, "Sign in")), true},
      {"the cloud: declined", error(DomainError(cloudErrorDomain, 403, "Declined")), true},
      {"the cloud: bad request", error(DomainError(cloudErrorDomain, 400, "Bad")), true},
      {"the cloud: no answer in time", error(DomainError(cloudErrorDomain, 408, "Timed out")), false},
      {"the resolver's no_recovery (3)", error(NetworkError(std::error_code(3, std::generic_category()))), false},
      {"a system error 4", error(NetworkError(std::error_code(4, std::system_category()))), false},
      {"the channel's handshake time-out (3)", error(VarnoxRudpError::handshakeFrameTimedOut()), false},
      {"the link time-out", error(VarnoxUdpError::linkTimeout()), false},
      {"anything else", error(std::runtime_error("odd")), false},
  };
  for (const Row& row : rows) EXPECT_EQ(isFinalEstablishmentError(row.error), row.final) << row.name;
}

ClientTunables fastRetries() {
  ClientTunables tunables;
  // Real delays, short enough for a test. The checks below that no further attempt comes wait 300
  // ms, twice the longest of them.
  tunables.backoff = {30ms, 60ms, 90ms, 120ms, 150ms};
  // Ticks come every 20 ms of real time, so a jump of the manual clock is noticed almost at once.
  tunables.keepaliveFirst = 20ms;
  tunables.keepalivePeriod = 20ms;
  return tunables;
}

std::string retrying(const std::string& reason, int attempt) {
  // The delays of fastRetries are under a second and show as 0s in the text.
  return reason + " \u2014 retrying in 0s (attempt " + std::to_string(attempt) + ")\u2026";
}

std::vector<ConnectionPhase> phasesAfterConnected(ClientRig& rig) {
  std::vector<ConnectionPhase> phases = rig.phases();
  // Looks for the first connected phase and returns what came after it. That phase must have been
  // reported already, or the range would begin beyond the end.
  auto connected = std::find(phases.begin(), phases.end(), ConnectionPhase::connected());
  return {connected + 1, phases.end()};
}

// An attempt that reaches a host which reads the hello and closes: the
// viewer fails it with "Connection closed by host", a transient error.
void closeAfterHello(ScriptedHost& host) { host.accept()->readPlain(); }

// A session that lost its host to silence, found by the keepalive.
struct LostSession {
  // When the constructor returns, the viewer has already closed its old connection, so the next
  // one the host accepts is a retry. The 13 seconds without a word are enough for the keepalive to
  // give the host up.
  explicit LostSession(ClientTunables tunables = fastRetries()) : connected(std::move(tunables), {}, &clock) {
    clock.advance(13s);
    connected.session->readUntilClosed();
  }
  // Declared before the rig, which is given its address: the clock is then built first and
  // destroyed last.
  ManualClock clock;
  ConnectedRig connected;
};

TEST(Reconnect, ASilentHostIsRetriedFourTimesThenFailsWithTheLastError) {
  LostSession lost;
  auto& host = lost.connected.host;
  for (int attempt = 1; attempt <= 4; ++attempt) closeAfterHello(host);
  ASSERT_TRUE(lost.connected.rig.waitForPhase(Case::failed));
  // Each text gives the error that caused the retry, so the first names the silence and the later
  // ones the attempt before them. The final failure carries the last error without a retry text.
  EXPECT_EQ(phasesAfterConnected(lost.connected.rig),
            (std::vector<ConnectionPhase>{
                ConnectionPhase::reconnecting(retrying("Connection interrupted", 1)),
                ConnectionPhase::reconnecting(retrying("Connection closed by host", 2)),
                ConnectionPhase::reconnecting(retrying("Connection closed by host", 3)),
                ConnectionPhase::reconnecting(retrying("Connection closed by host", 4)),
                ConnectionPhase::failed("Connection closed by host"),
            }));
  EXPECT_THROW(host.acceptRaw(300ms), HostScriptError);

  // The Retry action: one attempt at once; its transient failure ends it.
  const std::size_t before = lost.connected.rig.phases().size();
  lost.connected.rig.client->reconnectIfPossible();
  closeAfterHello(host);
  auto& reports = *lost.connected.rig.reports;
  ASSERT_TRUE(reports.waitFor([&] { return reports.phases.size() == before + 2; }));
  std::vector<ConnectionPhase> phases = lost.connected.rig.phases();
  EXPECT_EQ(phases[phases.size() - 2], ConnectionPhase::reconnecting("Reconnecting to Scripted Host\u2026"));
  EXPECT_EQ(phases.back(), ConnectionPhase::failed("Connection closed by host"));
}

TEST(Reconnect, ASessionComesBackWithTheRequestAsItWasLastChanged) {
  LostSession lost;
  // The host has not yet answered a handshake, so there is no session to take this change. It must
  // be kept in the stored request and show up in the next start_session.
  lost.connected.rig.client->resizeDisplay(1280, 720, 1.0, 30);
  auto again = lost.connected.host.accept();
  again->runHandshake();
  nlohmann::json start = again->expect("start_session");
  EXPECT_EQ(start["width"], 1280);
  ASSERT_TRUE(lost.connected.rig.waitForPhase(Case::connected));
  // The count started over: the next loss is attempt 1 again.
  lost.clock.advance(13s);
  again->readUntilClosed();
  ASSERT_TRUE(lost.connected.rig.waitForPhase(Case::reconnecting));
  // Had the count gone on from the first loss, this would read attempt 2.
  EXPECT_EQ(lost.connected.rig.phases().back(), ConnectionPhase::reconnecting(retrying("Connection interrupted", 1)));
}

TEST(Reconnect, ARefusalWhileReconnectingIsFinalAndLeavesNothingOpen) {
  LostSession lost;
  auto again = lost.connected.host.accept();
  again->readPlain();
  // The refusal comes in answer to the hello, at a point where a plain close would have led to
  // another retry.
  again->writePlain({{"type", "auth_error"}, {"message", "No longer authorised"}});
  ASSERT_TRUE(lost.connected.rig.waitForPhase(Case::failed));
  EXPECT_EQ(lost.connected.rig.phases().back(), ConnectionPhase::failed("No longer authorised"));
  EXPECT_NO_THROW(again->readUntilClosed());
  EXPECT_THROW(lost.connected.host.acceptRaw(300ms), HostScriptError);
}

TEST(Reconnect, TheFirstDelayIsOneSecondAsTheTextSays) {
  ManualClock clock;
  // The backoff is left at its default here, as that is what the test is about; only the keepalive
  // is made faster.
  ClientTunables tunables;
  tunables.keepaliveFirst = 20ms;
  tunables.keepalivePeriod = 20ms;
  ConnectedRig connected(tunables, {}, &clock);
  clock.advance(13s);
  ASSERT_TRUE(connected.rig.waitForPhase(Case::reconnecting));
  EXPECT_EQ(connected.rig.phases().back(),
            ConnectionPhase::reconnecting("Connection interrupted \u2014 retrying in 1s (attempt 1)\u2026"));
  // Ends the wait, so the test does not stay for the pending attempt.
  connected.rig.client->disconnect(false);
}

TEST(Reconnect, DisconnectWhileWaitingCancelsTheAttempt) {
  ClientTunables tunables = fastRetries();
  // Long enough for the disconnect to fall within the wait. The check afterwards lasts 600 ms,
  // three times this delay, so an attempt that was not cancelled would be seen.
  tunables.backoff[0] = 200ms;
  LostSession lost(tunables);
  ASSERT_TRUE(lost.connected.rig.waitForPhase(Case::reconnecting));
  lost.connected.rig.client->disconnect(false);
  EXPECT_THROW(lost.connected.host.acceptRaw(600ms), HostScriptError);
  lost.connected.rig.drainMain();
  EXPECT_EQ(lost.connected.rig.phases().back(), ConnectionPhase::disconnected());
}

TEST(Reconnect, NothingHappensWithoutAnEarlierConnect) {
  ClientRig rig;
  rig.client->reconnectIfPossible();
  rig.client->handleForegroundResume();
  rig.drainMain();
  // The second drain covers work that the first may have queued.
  rig.drainMain();
  EXPECT_TRUE(rig.phases().empty());
}

TEST(Reconnect, ALossOnTheCloudRoadIsRetriedOnce) {
  ManualClock clock;
  CloudConnectedRig cloud(fastRetries(), &clock);
  clock.advance(13s);
  // The teardown closes the channel: that is no second loss.
  auto again = cloud.host.sessionOver(cloud.road->nextHostEnd());
  again->runHandshake();
  again->expect("start_session");
  ASSERT_TRUE(cloud.rig.waitForPhase(Case::connected));
  // If the closing of the old channel counted as a loss too, a second retry would queue another
  // end within this time.
  EXPECT_THROW(cloud.road->nextHostEnd(300ms), HostScriptError);
  // The first connect and one retry.
  EXPECT_EQ(cloud.road->attempts(), 2);
  std::vector<ConnectionPhase> after = phasesAfterConnected(cloud.rig);
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const auto& p) { return p.kind() == Case::reconnecting; }), 1);
}

// A host that ends the session with a goodbye is not called back, on either
// road; Retry brings the viewer back. A host that goes without a word is a
// loss, retried at once.
TEST(Reconnect, TheHostsGoodbyeEndsTheSessionUntilTheUserRetries) {
  {
    SCOPED_TRACE("direct road");
    ConnectedRig connected(fastRetries());
    connected.session->send({{"type", "disconnect"}, {"reason", "host_ended"}});
    connected.session->close();
    ASSERT_TRUE(connected.rig.waitForPhase(Case::failed));
    // The full list is compared to show that no reconnecting phase came between the goodbye and
    // the failure, even though the connection closed right after it.
    EXPECT_EQ(phasesAfterConnected(connected.rig),
              (std::vector<ConnectionPhase>{ConnectionPhase::failed("The host ended the session.")}));
    EXPECT_THROW(connected.host.acceptRaw(300ms), HostScriptError);

    // A goodbye stops the automatic retries but keeps the request, so the user can still call the
    // host back.
    connected.rig.client->reconnectIfPossible();
    auto again = connected.host.accept();
    again->runHandshake();
    again->expect("start_session");
    EXPECT_TRUE(connected.rig.waitForPhase(Case::connected));
  }
  {
    SCOPED_TRACE("cloud road");
    CloudConnectedRig cloud(fastRetries());
    cloud.session->send({{"type", "disconnect"}, {"reason", "host_ended"}});
    ASSERT_TRUE(cloud.rig.waitForPhase(Case::failed));
    EXPECT_EQ(cloud.rig.phases().back(), ConnectionPhase::failed("The host ended the session."));
    EXPECT_THROW(cloud.road->nextHostEnd(300ms), HostScriptError);
    // Draining first lets a late phase from the closing channel show up before the count is taken.
    cloud.rig.drainMain();
    EXPECT_EQ(phasesAfterConnected(cloud.rig).size(), 1u) << "the channel's closing is no loss";
  }
  {
    SCOPED_TRACE("no goodbye");
    ConnectedRig connected(fastRetries());
    // No clock is moved here: the closed connection itself is the loss, without help from the
    // keepalive.
    connected.session->close();
    ASSERT_TRUE(connected.rig.waitForPhase(Case::reconnecting));
    EXPECT_EQ(connected.rig.phases().back(), ConnectionPhase::reconnecting(retrying("Connection interrupted", 1)));
    auto again = connected.host.accept();
    again->runHandshake();
    again->expect("start_session");
    EXPECT_TRUE(connected.rig.waitForPhase(Case::connected));
  }
}

TEST(Resume, ALiveSessionAnswersTheProbeAndADeadOneIsReplaced) {
  ManualClock clock;
  ClientTunables tunables;
  // The wait for an answer after a resume, in real time; the quiet period of 400 ms below is four
  // times as long.
  tunables.resumeWatchdog = 100ms;
  ConnectedRig connected(tunables, {}, &clock);
  auto& session = *connected.session;
  auto& reports = *connected.rig.reports;
  // A sign of life at the moment of the probe counts as an answer to it.
  clock.advance(1s);
  *connected.rig.wallMicros = 3'000'000;
  // The pong is known to be handled once the statistics have grown. Without this wait the probe
  // could start before the sign of life was recorded.
  const std::size_t stats = reports.read([&] { return reports.stats.size(); });
  session.send({{"type", "pong"}, {"ts_us", 2'999'000}});
  ASSERT_TRUE(reports.waitFor([&] { return reports.stats.size() > stats; }));
  // The manual clock has not moved since the pong, so both carry the same time. A strict
  // comparison would call this session dead.
  connected.rig.client->handleForegroundResume();
  EXPECT_EQ(session.expect("ping")["ts_us"], 3'000'000);
  EXPECT_EQ(session.expect("request_idr")["type"], "request_idr");
  EXPECT_THROW(connected.host.acceptRaw(400ms), HostScriptError);
  connected.rig.drainMain();
  EXPECT_EQ(connected.rig.phases().back(), ConnectionPhase::connected());
  // Unanswered: a new attempt at once.
  clock.advance(1s);
  // The last sign of life is now a second older than the probe and no pong is sent, so the
  // watchdog runs out and replaces the session.
  connected.rig.client->handleForegroundResume();
  session.expect("request_idr");
  auto again = connected.host.accept();
  ASSERT_TRUE(connected.rig.waitForPhase(Case::reconnecting));
  EXPECT_EQ(connected.rig.phases().back(), ConnectionPhase::reconnecting("Reconnecting to Scripted Host\u2026"));
  again->runHandshake();
  again->expect("start_session");
}

// Pushes path updates and counts the binds each one gives.
void expectOneBindPerChangedPath(ClientRig& rig, HostSession& session) {
  // Takes the bind from the start of the session off the queue, so that it is not counted as the
  // answer to an update.
  session.expectDatagram(UdpKind::udpBind);
  auto bindsAfter = [&](const platform::PathStatus& status) {
    rig.paths.push(status);
    // Once list_displays arrives the network queue has handled the update
    // (and queued its bind); fast input queued now leaves after that bind.
    rig.client->listDisplays();
    session.expect("list_displays");
    rig.client->sendFastPointerAbs(0.5f, 0.5f);
    int binds = 0;
    // The fast input acts as an end marker, so the count needs no time-out, even when no bind is
    // sent.
    for (;;) {
      HostDatagram datagram = session.receiveDatagram();
      if (datagram.kind == UdpKind::fastInput) return binds;
      binds += datagram.kind == UdpKind::udpBind;
    }
  };
  // The rows build on each other. The first update only sets what later ones are compared with,
  // and the return to path 1 counts as a change because the last usable path was 2.
  EXPECT_EQ(bindsAfter({true, 1}), 0);   // the first update after the start
  EXPECT_EQ(bindsAfter({true, 1}), 0);   // nothing changed
  EXPECT_EQ(bindsAfter({true, 2}), 1);   // Wi-Fi to Ethernet, say
  EXPECT_EQ(bindsAfter({false, 0}), 0);  // no path
  EXPECT_EQ(bindsAfter({true, 1}), 1);   // back
  // One path monitor serves all five updates.
  EXPECT_EQ(rig.paths.made(), 1u);
}

ClientTunables withoutKeepalive() {
  ClientTunables tunables;
  // The first keepalive is an hour away, so none runs while the binds are being counted.
  tunables.keepaliveFirst = std::chrono::hours(1);
  return tunables;
}

TEST(PathRecovery, AChangedPathIsAnnouncedWithOneBindOnTheCloudRoad) {
  CloudConnectedRig cloud(withoutKeepalive());
  expectOneBindPerChangedPath(cloud.rig, *cloud.session);
}

TEST(PathRecovery, AChangedPathIsAnnouncedWithOneBindOnTheDirectRoad) {
  ConnectedRig direct(withoutKeepalive());
  expectOneBindPerChangedPath(direct.rig, *direct.session);
}

}  // namespace
}  // namespace varnox::test
