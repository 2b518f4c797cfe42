/*
 * Plays the host's side of the connection setup and checks both what the viewer sends and the
 * phases it reports. The viewer sends its hello, judges the host's challenge, proves its own
 * identity and then asks for the stream; the refusal rows break this at different points and
 * expect a particular failure text for each. Further tests cover timeouts, addresses that lead
 * nowhere, and disconnecting or connecting again at awkward moments. Phases arrive later than the
 * call that causes them, so the tests wait for one, or drain the main queue, before they compare
 * the list. Where a failure must stay the last phase, automatic reconnecting is mostly switched
 * off first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/codec/Base64.hpp"
#include "core/session/ControlFrame.hpp"
#include "tests/viewer/client/ClientHarness.hpp"

namespace varnox::test {
namespace {

using Case = ConnectionPhase::Case;

TEST(Handshake, SucceedsAndSendsHelloVerifyThenStartSession) {
  ScriptedHost host;
  ClientRig rig;
  rig.client->connect(host.profile("Desk"), defaultRequest());
  auto session = host.accept();
  HandshakeScript script;
  // Gives the script the viewer's real public key for the verification step.
  script.viewerEd25519Pub = rig.identity->publicKey();
  HandshakeResult result = session->runHandshake(script);

  EXPECT_EQ(result.hello["protocol_version"], 1);
  EXPECT_EQ(result.hello["client_id"], rig.identity->clientId());
  // An X25519 public key is always 32 bytes long; the nonce is 16.
  EXPECT_EQ(base64Decode(result.hello["client_x25519_pub"].get<std::string>())->size(), 32u);
  EXPECT_EQ(base64Decode(result.hello["client_nonce"].get<std::string>())->size(), 16u);
  // The first message after the handshake must already be start_session, with no ping before it.
  nlohmann::json start = session->readMessage();
  EXPECT_EQ(start, defaultRequest().startSessionMessage());

  ASSERT_TRUE(rig.waitForPhase(Case::connected));
  std::vector<ConnectionPhase> phases = rig.phases();
  // The count is exact, so an extra or repeated phase fails too. The list opens with disconnected
  // because connect reports that first, even for a client that was never connected.
  ASSERT_EQ(phases.size(), 3u);
  EXPECT_EQ(phases[0], ConnectionPhase::disconnected());
  EXPECT_EQ(phases[1], ConnectionPhase::connecting("Connecting to Desk\u2026"));
  EXPECT_EQ(phases[2], ConnectionPhase::connected());
  // 127.0.0.1 is a private address: the tier reads LAN.
  ASSERT_TRUE(rig.reports->waitFor([&] { return !rig.reports->stats.empty(); }));
  EXPECT_EQ(rig.reports->read([&] { return rig.reports->stats.back().transportTier; }), "LAN");
}

TEST(Handshake, AHostNameIsADirectTier) {
  ScriptedHost host;
  ClientRig rig;
  HostProfile profile = host.profile();
  profile.address = "localhost";
  rig.client->connect(profile, defaultRequest());
  auto session = host.accept();
  session->runHandshake();
  session->expect("start_session");
  ASSERT_TRUE(rig.reports->waitFor([&] { return !rig.reports->stats.empty(); }));
  EXPECT_EQ(rig.reports->read([&] { return rig.reports->stats.back().transportTier; }), "Direct");
}

// The message keeps the bitrate between 300 and 100,000: 50 goes out as 300 and 250,000 as
// 100,000, while both limits pass unchanged. The request itself must keep the value that was asked
// for.
TEST(Handshake, StartSessionClampsTheBitrateOfTheMessageOnly) {
  struct Row {
    std::int64_t asked;
    std::int64_t sent;
  };
  for (Row row : {Row{50, 300}, Row{250000, 100000}, Row{300, 300}, Row{100000, 100000}}) {
    InitialStreamRequest request = defaultRequest();
    request.bitrateKbps = row.asked;
    nlohmann::json message = request.startSessionMessage();
    EXPECT_EQ(message["bitrate_kbps"], row.sent) << row.asked;
    EXPECT_EQ(request.bitrateKbps, row.asked);
  }
}

// What the host does in place of a proper challenge or answer, and the
// failure text the viewer ends with.
struct Refusal {
  const char* name;
  // Takes over from the accepted connection on, so a row that answers by hand has to read the
  // hello itself.
  std::function<void(HostSession&)> host;
  std::string text;
};

// The viewer refuses the altered challenge and never sends its verification, so the script must
// not wait for one.
void alterChallenge(HostSession& session, std::function<void(nlohmann::json&)> change) {
  HandshakeScript script;
  script.alterChallenge = std::move(change);
  script.readVerify = false;
  session.runHandshake(script);
}

std::vector<Refusal> refusals() {
  const std::string badSignature = "Host signature verification failed";
  // Flips the lowest bit of the first byte. The length and the Base64 stay valid, so the refusal
  // comes from the value and not from decoding.
  auto flipFirstByte = [](nlohmann::json& challenge, const char* key) {
    Bytes bytes = *base64Decode(challenge[key].get<std::string>());
    bytes[0] ^= 1;
    challenge[key] = base64Encode(bytes);
  };
  // The lambdas run after this function has returned, so those that need flipFirstByte capture it
  // by value. The rows follow the handshake: faults in the challenge, a refusal in place of it, a
  // refused verification, and finally frames that are broken themselves. Faults in the challenge
  // share one text, whether a field is missing, mistyped or wrongly signed.
  return {
      {"host key differs by one byte",
       [=](HostSession& s) { alterChallenge(s, [=](nlohmann::json& c) { flipFirstByte(c, "server_ed25519_pub"); }); },
       badSignature},
      {"corrupted signature",
       [=](HostSession& s) { alterChallenge(s, [=](nlohmann::json& c) { flipFirstByte(c, "server_sig"); }); },
       badSignature},
      {"signed by another key",
       [](HostSession& s) {
         HandshakeScript script;
         script.signWithWrongKey = true;
         script.readVerify = false;
         s.runHandshake(script);
       },
       badSignature},
      {"no session id", [](HostSession& s) { alterChallenge(s, [](nlohmann::json& c) { c.erase("session_id"); }); },
       badSignature},
      {"session id as text",
       [](HostSession& s) { alterChallenge(s, [](nlohmann::json& c) { c["session_id"] = "7"; }); }, badSignature},
      {"negative session id",
       [](HostSession& s) { alterChallenge(s, [](nlohmann::json& c) { c["session_id"] = -7; }); }, badSignature},
      {"fractional session id",
       [](HostSession& s) { alterChallenge(s, [](nlohmann::json& c) { c["session_id"] = 7.5; }); }, badSignature},
      {"nonce not Base64",
       [](HostSession& s) { alterChallenge(s, [](nlohmann::json& c) { c["server_nonce"] = "no base64!"; }); },
       badSignature},
      {"another type", [](HostSession& s) { alterChallenge(s, [](nlohmann::json& c) { c["type"] = "hello"; }); },
       badSignature},
      {"auth_error with its message",
       [](HostSession& s) {
         // Reads the hello first, since the refusal is the answer to it.
         s.readPlain();
         s.writePlain({{"type", "auth_error"}, {"message", "Unknown client"}});
       },
       "Unknown client"},
      {"auth_error without a message",
       [](HostSession& s) {
         s.readPlain();
         // A message that is not text counts as none, and the viewer falls back on its own
         // wording.
         s.writePlain({{"type", "auth_error"}, {"message", 5}});
       },
       "Authentication rejected"},
      {"refused verification with a message",
       [](HostSession& s) {
         // readVerify keeps its default here: the challenge is sound, and the refusal answers the
         // viewer's verification.
         HandshakeScript script;
         script.verifyReply =
             nlohmann::json{{"type", "auth_error"}, {"message", "Client signature verification failed"}};
         s.runHandshake(script);
       },
       "Client signature verification failed"},
      {"refused verification without a message",
       [](HostSession& s) {
         HandshakeScript script;
         // "auth_okay" is not the expected type. A reply that merely resembles success must not
         // connect, and without a message it gives the general text.
         script.verifyReply = nlohmann::json{{"type", "auth_okay"}};
         s.runHandshake(script);
       },
       "Auth failed"},
      {"a plain frame of length 0",
       [](HostSession& s) {
         s.readPlain();
         s.writeRaw(Bytes{0, 0, 0, 0});
       },
       "Unexpected cryptographic key length"},
      {"a plain frame over 262,144 bytes",
       [](HostSession& s) {
         s.readPlain();
         // 4 * 65536 + 1 = 262,145, one byte over the limit.
         s.writeRaw(Bytes{0, 4, 0, 1});  // only the header: the body must not be waited for
       },
       "Unexpected cryptographic key length"},
      {"a JSON array",
       [](HostSession& s) {
         s.readPlain();
         // Valid JSON but no object, so it gets the text for a bad frame. The cut-off JSON in the
         // next row gets the text for a bad format.
         s.writeFrame(asBytes("[1,2]"));
       },
       "Unexpected cryptographic key length"},
      {"not JSON",
       [](HostSession& s) {
         s.readPlain();
         s.writeFrame(asBytes("{\"type\":"));
       },
       "The data couldn't be read because it isn't in the correct format."},
      {"closed in the middle of a frame",
       [](HostSession& s) {
         s.readPlain();
         // Announces 20 bytes and delivers one before closing.
         s.writeRaw(Bytes{0, 0, 0, 20, '{'});
         s.close();
       },
       "Connection closed by host"},
  };
}

TEST(Handshake, EachRefusalFailsWithItsText) {
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.name);
    ScriptedHost host;
    ClientRig rig;
    // A retry would add phases behind the failure and could leave a connection open, which the
    // last check rules out.
    rig.client->setAutoReconnectEnabled(false);
    rig.client->connect(host.profile(), defaultRequest());
    auto session = host.accept();
    refusal.host(*session);
    ASSERT_TRUE(rig.waitForPhase(Case::failed));
    EXPECT_EQ(rig.phases().back(), ConnectionPhase::failed(refusal.text));
    // A failed attempt leaves nothing open behind it.
    EXPECT_NO_THROW(session->readUntilClosed());
  }
}

TEST(Handshake, PlainFrameOfExactlyTheLimitIsRead) {
  ScriptedHost host;
  ClientRig rig;
  rig.client->connect(host.profile(), defaultRequest());
  auto session = host.accept();
  session->readPlain();
  // White space pads the refusal to exactly the largest plain frame.
  std::string text = R"({"type":"auth_error","message":"padded"})";
  // The text is 40 characters long; the spaces go before its closing brace, where JSON allows
  // them, and fill the frame to maxPlainBody. Reading it is proved by the failure text, which
  // comes from inside the frame.
  text.insert(text.size() - 1, std::string(ControlFrame::maxPlainBody - text.size(), ' '));
  ASSERT_EQ(text.size(), ControlFrame::maxPlainBody);
  session->writeFrame(asBytes(text));
  ASSERT_TRUE(rig.waitForPhase(Case::failed));
  EXPECT_EQ(rig.phases().back(), ConnectionPhase::failed("padded"));
}

TEST(Handshake, SilentHostTimesOutTheRead) {
  ScriptedHost host;
  ClientTunables tunables;
  // Short, so that the test doesn't sit through the normal waiting time.
  tunables.handshakeIoTimeout = std::chrono::milliseconds(300);
  ClientRig rig(tunables);
  rig.client->setAutoReconnectEnabled(false);
  rig.client->connect(host.profile(), defaultRequest());
  auto session = host.accept();
  // The hello is read and never answered, so the time runs out while the viewer waits for the
  // header of a frame.
  session->readPlain();
  ASSERT_TRUE(rig.waitForPhase(Case::failed));
  EXPECT_EQ(rig.phases().back(), ConnectionPhase::failed("Handshake read timed out"));
  EXPECT_NO_THROW(session->readUntilClosed());
}

TEST(Handshake, AHeaderThenSilenceTimesOutTheBody) {
  ScriptedHost host;
  ClientTunables tunables;
  tunables.handshakeIoTimeout = std::chrono::milliseconds(300);
  ClientRig rig(tunables);
  rig.client->setAutoReconnectEnabled(false);
  rig.client->connect(host.profile(), defaultRequest());
  auto session = host.accept();
  session->readPlain();
  // Announces 10 bytes that never come. The time limit must cover the body as well as the header,
  // and the text is the same for both.
  session->writeRaw(Bytes{0, 0, 0, 10});
  ASSERT_TRUE(rig.waitForPhase(Case::failed));
  EXPECT_EQ(rig.phases().back(), ConnectionPhase::failed("Handshake read timed out"));
}

// These attempts end before the host has read a hello, so no session is accepted. The text tells
// the causes apart: a failed direct attempt, no address left to try, or a pinned key that can't be
// decoded.
TEST(Handshake, RoadFailuresBeforeAnyHandshake) {
  struct Row {
    const char* name;
    std::function<void(HostProfile&, ScriptedHost&)> change;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"nothing listens", [](HostProfile&, ScriptedHost& host) { host.stopListening(); },
       "Direct TCP connection timed out"},
      {"an address of spaces", [](HostProfile& profile, ScriptedHost&) { profile.address = " \t\n "; },
       "No reachable host address"},
      {"a pinned key that is not Base64",
       [](HostProfile& profile, ScriptedHost&) { profile.serverEd25519PubB64 = "not*base64"; },
       "Invalid base64 encoding"},
      // Without the cloud road (not given here) a cloud host whose direct
      // attempt fails has no road left.
      {"a cloud host that does not answer directly",
       [](HostProfile& profile, ScriptedHost& host) {
         host.stopListening();
         // With a cloud id in the profile, the same unreachable host gives a different text from
         // the first row.
         profile.cloudDeviceId = "device-1";
       },
       "No reachable host address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedHost host;
    HostProfile profile = host.profile();
    // The row may change the profile, stop the host or do both, and has to do so before the client
    // connects.
    row.change(profile, host);
    ClientRig rig(quickTunables());
    rig.client->setAutoReconnectEnabled(false);
    rig.client->connect(profile, defaultRequest());
    ASSERT_TRUE(rig.waitForPhase(Case::failed));
    EXPECT_EQ(rig.phases().back(), ConnectionPhase::failed(row.text));
  }
}

TEST(Handshake, DisconnectWhileWaitingForTheChallengeReportsNothingMore) {
  ScriptedHost host;
  ClientRig rig;
  rig.client->connect(host.profile(), defaultRequest());
  auto session = host.accept();
  session->readPlain();
  // The viewer is now waiting for the challenge. Disconnecting has to end that wait and not leave
  // it to the time limit.
  rig.client->disconnect(false);
  // The attempt's connection is closed by the disconnect itself.
  EXPECT_NO_THROW(session->readUntilClosed());
  HandshakeScript late;
  late.readVerify = false;
  // The host can no longer carry out its script on the closed connection, so the late challenge
  // can't revive the attempt.
  EXPECT_THROW(session->runHandshake(late), HostScriptError);
  rig.drainMain();
  std::vector<ConnectionPhase> phases = rig.phases();
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), ConnectionPhase::disconnected());
  // The abandoned attempt must not have reported success at any point, not only at the end.
  EXPECT_EQ(std::count(phases.begin(), phases.end(), ConnectionPhase::connected()), 0);
}

TEST(Handshake, ConnectOnALiveSessionReportsDisconnectedThenConnecting) {
  ConnectedRig first;
  first.rig.client->connect(first.host.profile("Again"), defaultRequest());
  // The old connection has to be closed before the host turns to the new one.
  EXPECT_NO_THROW(first.session->readUntilClosed());
  auto second = first.host.accept();
  second->runHandshake();
  second->expect("start_session");
  ASSERT_TRUE(first.rig.waitForPhase(Case::connected));
  std::vector<ConnectionPhase> phases = first.rig.phases();
  // The first connection accounts for phases 0 to 2, so the second begins at index 3.
  ASSERT_EQ(phases.size(), 6u);
  EXPECT_EQ(phases[3], ConnectionPhase::disconnected());
  EXPECT_EQ(phases[4], ConnectionPhase::connecting("Connecting to Again\u2026"));
  EXPECT_EQ(phases[5], ConnectionPhase::connected());
}

TEST(Handshake, DisconnectWithGoodbyeSendsExactlyOneMessageBeforeTheClose) {
  ConnectedRig connected;
  connected.rig.client->disconnect(true);
  std::vector<nlohmann::json> messages = connected.session->readUntilClosed();
  // Pings are sent on a timer and may fall in between. They don't count towards the one message
  // allowed.
  std::erase_if(messages, [](const nlohmann::json& m) { return m["type"] == "ping"; });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (nlohmann::json{{"type", "disconnect"}, {"reason", "user_disconnect"}}));
  connected.rig.drainMain();
  EXPECT_EQ(connected.rig.phases().back(), ConnectionPhase::disconnected());
}

TEST(Handshake, DisconnectWithoutGoodbyeJustCloses) {
  ConnectedRig connected;
  connected.rig.client->disconnect(false);
  std::vector<nlohmann::json> messages = connected.session->readUntilClosed();
  std::erase_if(messages, [](const nlohmann::json& m) { return m["type"] == "ping"; });
  // Apart from pings nothing may arrive, not even the disconnect message of the test above.
  EXPECT_TRUE(messages.empty());
}

TEST(Handshake, DisconnectingAFreshClientOnlyReportsDisconnected) {
  ClientRig rig;
  EXPECT_TRUE(rig.client->autoReconnectEnabled());
  rig.client->disconnect(false);
  rig.client->disconnect(false);
  rig.drainMain();
  // Every call reports disconnected, also when nothing was connected, so two calls give two
  // phases. A new client reports none by itself.
  EXPECT_EQ(rig.phases(),
            (std::vector<ConnectionPhase>{ConnectionPhase::disconnected(), ConnectionPhase::disconnected()}));
}

}  // namespace
}  // namespace varnox::test
