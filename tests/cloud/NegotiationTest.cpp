/*
 * Checks how a viewer's request to connect to another computer ends: in a result, in a refusal by
 * the host or the cloud, or in a time-out. The first test drives the negotiation table alone and
 * calls its reply methods in chosen orders. The fixture tests run two account managers, a host and
 * a viewer, against the test cloud, and begin once the viewer sees the host online. A negotiation
 * is started on the main thread, and its outcome comes back through a callback that runUntil waits
 * for. The host replies at once through the `answer` hook, or later by hand from the offers kept
 * in `offers`.
 */
#include <gtest/gtest.h>

#include "cloud/CloudNegotiationTable.hpp"
#include "core/codec/Base64.hpp"
#include "tests/cloud/CloudTestFixture.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;
using platform::Outcome;

// The message and code of a failed outcome.
template <typename T>
std::pair<int, std::string> failureOf(const Outcome<T>& outcome) {
  // The error is held as an exception pointer, so its type and text can be read only by throwing
  // it again.
  try {
    std::rethrow_exception(outcome.error());
  } catch (const DomainError& error) {
    return {error.code(), error.what()};
  } catch (...) {
    // Anything but a DomainError becomes -1 and an empty text, a pair that no case here expects,
    // so the comparison fails instead of a stray exception ending the test.
    return {-1, ""};
  }
}

// Only the session varies. The text "a2V5" is the one that must turn up again in the finished
// result.
CloudConnectOfferAck ackFor(const std::string& session) { return {session, "host-id", "a2V5", "AAAA:BBBB", {}}; }
// No reason and an empty reason are different inputs: without one the table gives its standard
// refusal text, while an empty one stays empty.
CloudConnectAnswer answerFor(const std::string& session, bool accepted, std::optional<std::string> reason = {}) {
  return {session, "host-id", {{"host_lan", "192.168.1.2:5000", 1000}}, accepted, std::move(reason)};
}

// The rows call the table directly, with no clock or socket involved, so each order of replies is
// exact. Whatever the order, the callback must have run once and the table must be empty
// afterwards.
TEST(CloudNegotiationTableTest, EachWaitEndsOnceInEveryOrderOfReplies) {
  struct Case {
    const char* name;
    std::function<void(CloudNegotiationTable&)> replies;
    int code;  // 0: a result
    std::string message;
  };
  const std::string s = "vx-1";
  std::vector<Case> cases = {
      {"acknowledgement then answer",
       [&](auto& t) {
         t.acknowledged(ackFor(s));
         t.answered(answerFor(s, true));
       },
       0, ""},
      {"answer then acknowledgement",
       [&](auto& t) {
         // The answer comes before anything else is known of the session, so the table has to keep
         // it until the acknowledgement arrives.
         t.answered(answerFor(s, true));
         t.acknowledged(ackFor(s));
       },
       0, ""},
      {"a newer answer replaces the first",
       [&](auto& t) {
         // A refusal does not end the wait while the acknowledgement is outstanding. The accepting
         // answer takes its place, so the wait ends in a result and not in a 403.
         t.answered(answerFor(s, false));
         t.answered(answerFor(s, true));
         t.acknowledged(ackFor(s));
       },
       0, ""},
      {"declined without a reason",
       [&](auto& t) {
         t.acknowledged(ackFor(s));
         t.answered(answerFor(s, false));
       },
       403, "Target computer declined the connection."},
      {"declined with an empty reason",
       [&](auto& t) {
         t.acknowledged(ackFor(s));
         t.answered(answerFor(s, false, ""));
       },
       403, ""},
      {"the cloud's error after the acknowledgement",
       [&](auto& t) {
         t.acknowledged(ackFor(s));
         // The error ends the wait at once, so the accepting answer after it finds nothing left to
         // complete.
         t.failed(s, "That computer is offline.");
         t.answered(answerFor(s, true));
       },
       400, "That computer is offline."},
      {"the time-out, then a late answer",
       [&](auto& t) {
         t.acknowledged(ackFor(s));
         // The first time-out ends the wait. The late answer and the second time-out then name a
         // session the table has let go, and neither may run the callback again.
         t.timedOut(s);
         t.answered(answerFor(s, true));
         t.timedOut(s);
       },
       408, "Timed out waiting for target computer to respond."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudNegotiationTable table;
    std::vector<Outcome<CloudNegotiationResult>> outcomes;
    // Outcomes go into a list and not a single slot, so that a second call of the callback shows
    // as a size of 2 instead of overwriting the first.
    table.add(s, [&](Outcome<CloudNegotiationResult> outcome) { outcomes.push_back(std::move(outcome)); });
    // Replies of another session touch nothing.
    table.acknowledged(ackFor("vx-other"));
    table.answered(answerFor("vx-other", true));
    table.failed("vx-other", "no");
    c.replies(table);
    // This has to be an ASSERT, because the lines below read outcomes[0].
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(table.size(), 0u);
    if (c.code == 0) {
      ASSERT_TRUE(outcomes[0].ok());
      // The key text comes from the acknowledgement and the candidates from the answer, so a match
      // proves that both replies went into the result.
      EXPECT_EQ(outcomes[0].get(), (CloudNegotiationResult{s, "a2V5", answerFor(s, true).candidates, std::nullopt}));
    } else {
      ASSERT_FALSE(outcomes[0].ok());
      EXPECT_EQ(failureOf(outcomes[0]), std::make_pair(c.code, c.message));
    }
  }
}

// Holds a host and a viewer as two devices that know each other through the test cloud, together
// with the offers the host has received.
class NegotiationTest : public CloudTest {
 protected:
  // The sign-up comes before the sign-in, since the laptop joins the account that the desk
  // creates. The incoming hook is set before either manager starts, so no offer can arrive
  // unrecorded.
  void SetUp() override {
    signUp(keychainNamed("desk"));
    signIn(keychainNamed("laptop"));
    host = makeManager(keychainNamed("desk"));
    viewer = makeManager(keychainNamed("laptop"));
    onMain([&] {
      host->configureLocalPresence("both", true, false);
      viewer->configureLocalPresence("both", false, false);
      host->onIncomingConnect = [this](const CloudIncomingConnect& offer) {
        // The offer is recorded before the hook runs, so a test can wait for a count in `offers`
        // whether or not it has set `answer`.
        offers.push_back(offer);
        if (answer) answer(offer);
      };
    });
    await([&](auto done) { host->startIfSignedIn(done); });
    await([&](auto done) { viewer->startIfSignedIn(done); });
    ASSERT_TRUE(runUntil([&] { return host->wsConnected.get() && viewer->wsConnected.get(); }));
    // A connected socket does not yet mean that the viewer has heard of the host, so its directory
    // is waited for separately.
    ASSERT_TRUE(runUntil([&] { return viewer->remoteComputers().size() == 1 && viewer->remoteComputers()[0].online; }));
  }

  // Starts a negotiation on the main thread; the outcome lands in `slot`.
  void start(std::optional<Outcome<CloudNegotiationResult>>& slot, const std::string& target, double timeout = 10,
             std::vector<CloudTransportCandidate> candidates = {{"host_lan", "192.168.77.5:40000", 1000}}) {
    // The target, time-out and candidates are copied into the posted work, but the completion
    // callback keeps a reference to `slot`. The caller's slot therefore has to live until the
    // outcome has arrived.
    onMain([&, target, timeout, candidates] {
      viewer->negotiateCloudSession(target, candidates, nonce, timeout,
                                    [&slot](Outcome<CloudNegotiationResult> outcome) { slot = std::move(outcome); });
    });
  }

  // Runs one negotiation to its end. If no outcome arrives, the expectation fails and a
  // stand-alone runtime_error is handed back, which failureOf turns into -1 and an empty text, so
  // callers can go on without a check of their own.
  Outcome<CloudNegotiationResult> negotiate(const std::string& target) {
    std::optional<Outcome<CloudNegotiationResult>> outcome;
    start(outcome, target);
    EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
    if (!outcome) return Outcome<CloudNegotiationResult>::failure(std::make_exception_ptr(std::runtime_error("none")));
    return *outcome;
  }

  // The connect requests the hub received from the viewer.
  std::vector<nlohmann::json> requestsSent() {
    std::vector<nlohmann::json> sent;
    for (const std::string& text : cloud.receivedFrom(viewer->localDeviceId())) {
      nlohmann::json message = nlohmann::json::parse(text);
      // A message without a type reads as an empty type and is passed over with the other kinds,
      // so counting the list or taking its last entry concerns connection requests alone.
      if (message.value("type", "") == "connect_request") sent.push_back(message);
    }
    return sent;
  }

  std::string hostId() const { return host->localDeviceId(); }

  // The same nonce goes into each negotiation, so the request and the offer can both be compared
  // with it. Its 24 bytes make 32 Base64 characters with no padding.
  const std::string nonce = base64Encode(Bytes(24, 7));
  std::shared_ptr<VarnoxAccountManager> host;
  std::shared_ptr<VarnoxAccountManager> viewer;
  std::vector<CloudIncomingConnect> offers;
  // While this is empty, offers are only recorded and the host stays silent, which is what the
  // time-out tests rely on.
  std::function<void(const CloudIncomingConnect&)> answer;
  // Two candidates that differ in kind, address and priority, so that two sessions can each be
  // given one and their results told apart.
  const std::vector<CloudTransportCandidate> hostCandidates = {{"host_lan", "10.1.2.3:41000", 900},
                                                               {"server_reflexive", "203.0.113.9:41000", 500}};
};

// Follows one negotiation from end to end, twice: the result the viewer gets, the request that
// left it, and the offer the host saw must agree on session, nonce and viewer key.
TEST_F(NegotiationTest, TheHostsAnswerAndTheCloudsAcknowledgementMakeTheResultInEitherOrder) {
  answer = [&](const CloudIncomingConnect& offer) {
    host->sendConnectAnswer(offer.sessionId, offer.viewerDeviceId, hostCandidates, true, std::nullopt);
  };
  for (bool answerFirst : {false, true}) {
    SCOPED_TRACE(answerFirst ? "answer first" : "acknowledgement first");
    cloud.acknowledgeOffersAfterAnswers(answerFirst);
    Outcome<CloudNegotiationResult> outcome = negotiate(hostId());
    ASSERT_TRUE(outcome.ok()) << failureOf(outcome).second;
    const CloudNegotiationResult& result = outcome.get();
    EXPECT_EQ(result.peerCandidates, hostCandidates);
    EXPECT_EQ(result.hostEd25519PubB64, cloud.devicesOf(host->user.get()->user_id)[0].ed25519_pub_b64);
    // Each side gets a relay token for its own role: the viewer's is checked here, the host's in
    // the offer below.
    ASSERT_TRUE(result.relay.has_value());
    EXPECT_EQ(result.relay->token.peer_role, "viewer");
    EXPECT_EQ(result.relay->token.session_id, result.sessionId);

    // What went out, and what the host was offered.
    nlohmann::json request = requestsSent().back();
    EXPECT_EQ(request["session_id"], result.sessionId);
    // Three characters of "vx-" and 36 more make 39.
    EXPECT_EQ(result.sessionId.size(), 39u);
    EXPECT_TRUE(result.sessionId.starts_with("vx-"));
    // Lower-casing the identifier must leave it as it is, so a single capital letter fails here.
    EXPECT_EQ(result.sessionId, [&] {
      std::string lower = result.sessionId;
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower;
    }());
    EXPECT_EQ(request["target_device_id"], hostId());
    EXPECT_EQ(request["punch_nonce_b64"], nonce);
    // An Ed25519 public key has 32 bytes. Ten groups of three give 40 Base64 characters, and the
    // last two bytes give a padded group of 4, so 44 in all.
    EXPECT_EQ(request["viewer_ed25519_pub"].get<std::string>().size(), 44u);
    EXPECT_EQ(request["candidates"], nlohmann::json::parse(R"([{"kind":"host_lan","addr":"192.168.77.5:40000",
                                                                "priority":1000}])"));
    // The list also keeps the first round's offer, so the last entry is the one that belongs to
    // this round.
    const CloudIncomingConnect& offer = offers.back();
    EXPECT_EQ(offer.sessionId, result.sessionId);
    EXPECT_EQ(offer.viewerDeviceId, viewer->localDeviceId());
    EXPECT_EQ(offer.punchNonceB64, nonce);
    EXPECT_EQ(offer.viewerEd25519PubB64, request["viewer_ed25519_pub"].get<std::string>());
    ASSERT_TRUE(offer.relay.has_value());
    EXPECT_EQ(offer.relay->token.peer_role, "host");
  }
  // An accepted answer carries no reason.
  for (const std::string& text : cloud.receivedFrom(hostId())) {
    nlohmann::json message = nlohmann::json::parse(text);
    if (message.value("type", "") == "connect_answer") {
      // The member has to be absent altogether: contains() would also be true for a reason sent as
      // null.
      EXPECT_FALSE(message.contains("reason"));
    }
  }
}

// The code shows who refused: 403 comes from the host's declining answer, 400 from the cloud,
// which knows no such target in the account and reports it itself.
TEST_F(NegotiationTest, DeclinesAndTheCloudsRefusalsReachTheViewerAsTheirErrors) {
  struct Case {
    const char* name;
    std::optional<std::string> reason;
    std::string target;
    std::pair<int, std::string> expected;
  };
  std::vector<Case> cases = {
      {"declined with a reason",
       "Remote access is currently paused on this computer.",
       hostId(),
       {403, "Remote access is currently paused on this computer."}},
      {"declined with an empty reason", "", hostId(), {403, ""}},
      {"declined without a reason", std::nullopt, hostId(), {403, "Target computer declined the connection."}},
      {"a computer of no account",
       std::nullopt,
       "0d7c3e0e-0000-4000-8000-000000000000",
       {400, "That computer is not in your account."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook refers to this round's case, so each negotiation has to end before the next round
    // sets the hook again.
    answer = [&](const CloudIncomingConnect& offer) {
      host->sendConnectAnswer(offer.sessionId, offer.viewerDeviceId, {}, false, c.reason);
    };
    EXPECT_EQ(failureOf(negotiate(c.target)), c.expected);
  }
  for (const std::string& text : cloud.receivedFrom(hostId())) {
    nlohmann::json message = nlohmann::json::parse(text);
    if (message.value("type", "") == "connect_answer") {
      // A declining answer still carries its candidates as an empty array. A missing member would
      // read as null here, which does not equal [].
      EXPECT_EQ(message["candidates"], nlohmann::json::array());
    }
  }
}

// Takes one session past its time-out and then sends it both kinds of late reply. The viewer's
// hooks still hear them, but the negotiation's callback must not run a second time.
TEST_F(NegotiationTest, AnOfferNobodyAnswersTimesOutOnceAndALateAnswerOnlyTellsTheHook) {
  std::vector<CloudConnectAnswer> heard;
  std::vector<std::string> errorsHeard;
  onMain([&] {
    viewer->onConnectAnswer = [&](const CloudConnectAnswer& late) { heard.push_back(late); };
    viewer->onConnectError = [&](const std::string& session, const std::string&, const std::string&) {
      errorsHeard.push_back(session);
    };
  });
  std::optional<Outcome<CloudNegotiationResult>> outcome;
  int completions = 0;
  onMain([&] {
    // Called directly and not through start(), because this test has to count how often the
    // callback runs.
    viewer->negotiateCloudSession(hostId(), {}, nonce, 10, [&](Outcome<CloudNegotiationResult> result) {
      ++completions;
      outcome = std::move(result);
    });
  });
  // Waiting for the offer before the clock moves makes sure that what times out is an offer the
  // host received and left unanswered.
  ASSERT_TRUE(runUntil([&] { return offers.size() == 1; }));
  // Nine of the ten seconds must leave the negotiation open, and the tenth ends it.
  advance(9s);
  EXPECT_FALSE(outcome.has_value());
  advance(1s);
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(failureOf(*outcome), std::make_pair(408, std::string("Timed out waiting for target computer to respond.")));

  onMain([&] { host->sendConnectAnswer(offers[0].sessionId, offers[0].viewerDeviceId, {}, true, std::nullopt); });
  ASSERT_TRUE(runUntil([&] { return heard.size() == 1; }));
  // The late error is written by the cloud itself for the same session, without a message member,
  // and has to reach the error hook all the same.
  cloud.sendRaw(viewer->localDeviceId(),
                nlohmann::json{{"type", "connect_error"}, {"session_id", offers[0].sessionId}, {"code", "x"}}.dump());
  ASSERT_TRUE(runUntil([&] { return errorsHeard.size() == 1; }));
  // Twenty more seconds cover the ten-second time-out twice over, so a timer that was still
  // running would raise the count here.
  advance(20s);
  EXPECT_EQ(completions, 1);
}

// A time-out of 0 is due at once, yet the request has to leave first. The offer is awaited before
// advance(0ms), which adds no time of its own.
TEST_F(NegotiationTest, ATimeOutOfNothingStillSendsTheOfferFirst) {
  std::optional<Outcome<CloudNegotiationResult>> outcome;
  start(outcome, hostId(), 0);
  ASSERT_TRUE(runUntil([&] { return offers.size() == 1; }));
  EXPECT_EQ(requestsSent().size(), 1u);
  advance(0ms);
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(failureOf(*outcome).first, 408);
}

// Both sessions share viewer, host and nonce, so only the session identifier tells their replies
// apart. The host answers in reverse order with a different candidate for each, so matching
// replies by order of arrival would swap the results.
TEST_F(NegotiationTest, TwoNegotiationsAtOnceEachCompleteFromTheirOwnReplies) {
  std::optional<Outcome<CloudNegotiationResult>> first;
  std::optional<Outcome<CloudNegotiationResult>> second;
  start(first, hostId());
  start(second, hostId());
  ASSERT_TRUE(runUntil([&] { return offers.size() == 2; }));
  ASSERT_NE(offers[0].sessionId, offers[1].sessionId);
  onMain([&] {
    host->sendConnectAnswer(offers[1].sessionId, offers[1].viewerDeviceId, {hostCandidates[1]}, true, std::nullopt);
    host->sendConnectAnswer(offers[0].sessionId, offers[0].viewerDeviceId, {hostCandidates[0]}, true, std::nullopt);
  });
  ASSERT_TRUE(runUntil([&] { return first.has_value() && second.has_value(); }));
  ASSERT_TRUE(first->ok() && second->ok());
  EXPECT_EQ(first->get().sessionId, offers[0].sessionId);
  EXPECT_EQ(first->get().peerCandidates, std::vector<CloudTransportCandidate>{hostCandidates[0]});
  EXPECT_EQ(second->get().sessionId, offers[1].sessionId);
  EXPECT_EQ(second->get().peerCandidates, std::vector<CloudTransportCandidate>{hostCandidates[1]});
}

TEST_F(NegotiationTest, WithoutAWayToTheCloudTheViewerIsToldSoBeforeTheHostCouldAnswer) {
  // The refusals have to be in place before the sockets are dropped, or a manager could reconnect
  // in between.
  cloud.failRoute("GET", "/v1/ws", 503, "down", 100);
  cloud.dropSockets();
  ASSERT_TRUE(runUntil([&] { return !viewer->wsConnected.get(); }));
  // Taken after the connection is lost and compared at the end: an unchanged count shows that the
  // request did not reach the cloud.
  std::size_t received = cloud.receivedFrom(viewer->localDeviceId()).size();
  std::optional<Outcome<CloudNegotiationResult>> outcome;
  start(outcome, hostId(), 10);
  // The socket is tried again and waited for, then once more after new tokens.
  for (int step = 0; step < 8 && !outcome; ++step) {
    advance(1s);
    runUntil([&] { return outcome.has_value(); }, 1s);
  }
  ASSERT_TRUE(outcome.has_value()) << "well before the negotiation's own time-out";
  EXPECT_EQ(
      failureOf(*outcome),
      std::make_pair(503, std::string("This computer cannot reach Varnox Cloud: check its internet connection.")));
  EXPECT_EQ(cloud.receivedFrom(viewer->localDeviceId()).size(), received);
  EXPECT_TRUE(offers.empty());
}

TEST_F(NegotiationTest, ASignedOutViewerIsRefusedBeforeAnythingIsSent) {
  await([&](auto done) { viewer->signOut(done); });
  // Counted after the sign-out has finished, so that whatever signing out sent does not disturb
  // the comparison.
  std::size_t received = cloud.receivedFrom(viewer->localDeviceId()).size();
  EXPECT_EQ(failureOf(negotiate(hostId())),
            std::make_pair(401, std::string("Sign into Varnox Cloud to connect across networks.")));
  EXPECT_EQ(cloud.receivedFrom(viewer->localDeviceId()).size(), received);
  EXPECT_TRUE(offers.empty());
}

}  // namespace
}  // namespace varnox::test
