/*
 * Covers the records exchanged while two devices set up a connection: candidates, relay grants,
 * the incoming request, the offer acknowledgement and the answer, plus the address text they
 * carry. Two levels of strictness meet here. Decoding a candidate list or a grant by itself is all
 * or nothing, but the fromMessage functions give up only when a required text is missing or has
 * another type, and treat damaged optional parts as absent. The tests therefore usually decode a
 * sound message first and then damage it step by step. The last test fixes how these records are
 * printed when a comparison fails.
 */
#include <gtest/gtest.h>

#include "core/cloud/CloudConnectAnswer.hpp"
#include "core/cloud/CloudConnectOfferAck.hpp"
#include "core/cloud/CloudIncomingConnect.hpp"
#include "core/cloud/HostAndPort.hpp"
#include "core/codec/JsonText.hpp"
#include "tests/support/JsonLiteral.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

using test::parsed;

// Serves as a complete grant for several tests, which parse it afresh and edit their own copy.
constexpr const char* grantJson = R"({"endpoint": "relay.example.net:3479", "token": {
  "session_id": "vx-2f1c", "peer_role": "viewer", "expires_at_unix": 1717172000, "signature_b64": "c2ln"}})";

TEST(CloudTransportCandidateTest, RoundTripAndListRules) {
  // The second entry has a kind outside the usual ones and a negative priority, so neither may be
  // a reason to refuse the list.
  auto list = decodeJsonText<std::vector<CloudTransportCandidate>>(
      R"([{"kind": "host_lan", "addr": "192.168.1.20:53000", "priority": 1000},
          {"kind": "relay_v6", "addr": "[::1]:1", "priority": -3}])");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(0), (CloudTransportCandidate{"host_lan", "192.168.1.20:53000", 1000}));
  // An unknown kind is carried along; link establishment does not probe it.
  EXPECT_EQ(list->at(1).kind, "relay_v6");
  EXPECT_EQ(list->at(0).toJson(), parsed(R"({"kind": "host_lan", "addr": "192.168.1.20:53000", "priority": 1000})"));

  // In the first two texts the leading candidate is sound, so a decoder that kept the good entries
  // would be noticed. The last text is a lone candidate, which is not accepted in place of a list.
  const char* refused[] = {
      R"([{"kind": "host_lan", "addr": "a:1", "priority": 1}, {"kind": "host_lan", "addr": "b:1"}])",
      R"([{"kind": "host_lan", "addr": "a:1", "priority": 1}, {"kind": "host_lan", "addr": "b:1", "priority": "500"}])",
      R"([{"kind": "host_lan", "addr": "a:1", "priority": 1.5}])",
      R"({"kind": "host_lan", "addr": "a:1", "priority": 1})",
  };
  for (const char* text : refused)
    EXPECT_EQ(decodeJsonText<std::vector<CloudTransportCandidate>>(text), std::nullopt) << text;
}

TEST(RelayGrantTest, DecodesAndReencodesTheTokenWithItsFourKeys) {
  auto grant = decodeJsonText<RelayGrant>(grantJson);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->endpoint, "relay.example.net:3479");
  EXPECT_EQ(grant->token.session_id, "vx-2f1c");
  EXPECT_EQ(grant->token.expires_at_unix, 1717172000u);
  EXPECT_EQ(grant->toJson(), parsed(grantJson));
  // The keys come out in alphabetical order and without spaces, whatever order the grant used, so
  // equal tokens give identical text. Code that passes the token on as text can rely on that form.
  EXPECT_EQ(grant->token.compactJsonText(),
            R"({"expires_at_unix":1717172000,"peer_role":"viewer","session_id":"vx-2f1c","signature_b64":"c2ln"})");
  EXPECT_EQ(decodeJsonText<RelayAllocationToken>(*grant->token.compactJsonText()), grant->token);

  // Quote, backslash and newline all need escaping in JSON, and 18446744073709551615 is the
  // largest 64-bit unsigned value. It would be changed by a detour through a double and would not
  // fit a signed integer, so the round trip guards both.
  RelayAllocationToken escaped{"a\"b\\c\n", "host", 18446744073709551615u, "x"};
  EXPECT_EQ(decodeJsonText<RelayAllocationToken>(*escaped.compactJsonText()), escaped);
}

TEST(RelayGrantTest, ATokenThatDoesNotDecodeGivesNoGrant) {
  // The expiry must be an unsigned whole number, which rules out -1, 1.5 and quoted digits; the
  // texts must be real strings, so null and false fail as well. The discarded value in the first
  // row means that the key is erased.
  const std::pair<const char*, nlohmann::json> tokenEdits[] = {
      {"signature_b64", nlohmann::json(nlohmann::json::value_t::discarded)},
      {"expires_at_unix", -1},
      {"expires_at_unix", 1.5},
      {"expires_at_unix", "1717172000"},
      {"session_id", nullptr},
      {"peer_role", false},
  };
  for (const auto& [key, value] : tokenEdits) {
    nlohmann::json grant = parsed(grantJson);
    if (value.is_discarded())
      grant["token"].erase(key);
    else
      grant["token"][key] = value;
    // The endpoint is still sound in every round, so an empty result shows that a grant is never
    // returned with half a token.
    EXPECT_EQ(tryDecodeJson<RelayGrant>(grant), std::nullopt) << key << " " << value.dump();
  }
  EXPECT_EQ(decodeJsonText<RelayGrant>(R"({"endpoint": "r:1"})"), std::nullopt);
  // The endpoint has the wrong type and the token lacks its keys, so either fault alone would be
  // enough to refuse.
  EXPECT_EQ(decodeJsonText<RelayGrant>(R"({"endpoint": 5, "token": {}})"), std::nullopt);
}

TEST(CloudIncomingConnectTest, ReadsTheMessageKeyByKey) {
  nlohmann::json message = parsed(R"({"type": "incoming_connect", "session_id": "vx-1", "viewer_device_id": "dev-v",
      "viewer_ed25519_pub": "AAAA", "punch_nonce_b64": "BBBB",
      "candidates": [{"kind": "server_reflexive", "addr": "203.0.113.5:6000", "priority": 500}]})");
  message["relay"] = parsed(grantJson);
  auto incoming = CloudIncomingConnect::fromMessage(message);
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->sessionId, "vx-1");
  EXPECT_EQ(incoming->viewerDeviceId, "dev-v");
  EXPECT_EQ(incoming->viewerEd25519PubB64, "AAAA");
  EXPECT_EQ(incoming->punchNonceB64, "BBBB");
  ASSERT_EQ(incoming->candidates.size(), 1u);
  EXPECT_EQ(incoming->candidates[0].priority, 500);
  ASSERT_TRUE(incoming->relay);
  EXPECT_EQ(incoming->relay->token.peer_role, "viewer");

  // Damaged structured fields fall back on their own; optional texts of another type are absent.
  message["candidates"].push_back(parsed(R"({"kind": "host_lan", "addr": "10.0.0.2:1"})"));
  // A fractional expiry spoils the token, the token spoils the grant, and there it stops: the
  // connect request itself still decodes, only without a relay.
  message["relay"]["token"]["expires_at_unix"] = 1.5;
  message["viewer_ed25519_pub"] = 42;
  message.erase("punch_nonce_b64");
  incoming = CloudIncomingConnect::fromMessage(message);
  ASSERT_TRUE(incoming);
  EXPECT_TRUE(incoming->candidates.empty());
  EXPECT_EQ(incoming->relay, std::nullopt);
  EXPECT_EQ(incoming->viewerEd25519PubB64, std::nullopt);
  EXPECT_EQ(incoming->punchNonceB64, std::nullopt);

  // A value of another type is handled like a damaged list, so callers see an empty list in both
  // cases and need no separate check.
  message["candidates"] = "not a list";
  EXPECT_TRUE(CloudIncomingConnect::fromMessage(message)->candidates.empty());

  // The message still carries the damage from above and decodes nevertheless, so the refusals in
  // this loop come from the two identifiers alone. Each is tried once absent and once as a number.
  for (const char* key : {"session_id", "viewer_device_id"}) {
    nlohmann::json missing = message;
    missing.erase(key);
    EXPECT_EQ(CloudIncomingConnect::fromMessage(missing), std::nullopt) << key;
    missing[key] = 7;
    EXPECT_EQ(CloudIncomingConnect::fromMessage(missing), std::nullopt) << key;
  }
  // Reading keys from an array must give an empty result and not an exception.
  EXPECT_EQ(CloudIncomingConnect::fromMessage(parsed("[1]")), std::nullopt);
}

TEST(CloudConnectOfferAckTest, FourRequiredTextsAndAnOptionalGrant) {
  nlohmann::json message = parsed(R"({"type": "connect_offer_sent", "session_id": "vx-1", "target_device_id": "dev-h",
      "host_ed25519_pub": "KEY=", "host_fingerprint": "AAAA:BBBB:CCCC:DDDD"})");
  auto ack = CloudConnectOfferAck::fromMessage(message);
  ASSERT_TRUE(ack);
  // The trailing nullopt is the grant: a message without "relay" is complete and simply has none.
  EXPECT_EQ(*ack, (CloudConnectOfferAck{"vx-1", "dev-h", "KEY=", "AAAA:BBBB:CCCC:DDDD", std::nullopt}));
  message["relay"] = parsed(grantJson);
  EXPECT_EQ(CloudConnectOfferAck::fromMessage(message)->relay->endpoint, "relay.example.net:3479");
  // Text in place of the grant object drops the grant but keeps the acknowledgement. The loop
  // below builds on this message, so the odd relay value cannot be what makes it fail.
  message["relay"] = "relay.example.net:3479";
  EXPECT_EQ(CloudConnectOfferAck::fromMessage(message)->relay, std::nullopt);

  for (const char* key : {"session_id", "target_device_id", "host_ed25519_pub", "host_fingerprint"}) {
    nlohmann::json missing = message;
    missing.erase(key);
    EXPECT_EQ(CloudConnectOfferAck::fromMessage(missing), std::nullopt) << key;
  }
}

TEST(CloudConnectAnswerTest, AcceptedDefaultsToTrue) {
  auto answer = CloudConnectAnswer::fromMessage(
      parsed(R"({"type": "connect_answer", "session_id": "vx-1", "host_device_id": "dev-h"})"));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->accepted);
  EXPECT_TRUE(answer->candidates.empty());
  EXPECT_EQ(answer->reason, std::nullopt);

  // Only a real JSON false declines. Zero, null and the text "false" are not booleans, so they
  // fall back to the default just as a missing key does; a sender that wants to refuse must send
  // the literal.
  const std::pair<const char*, bool> acceptedValues[] = {
      {R"("accepted": false)", false},  {R"("accepted": true)", true}, {R"("accepted": 0)", true},
      {R"("accepted": "false")", true}, {R"("accepted": null)", true},
  };
  for (const auto& [field, accepted] : acceptedValues) {
    std::string text = std::string(R"({"session_id": "vx-1", "host_device_id": "h", )") + field + "}";
    EXPECT_EQ(CloudConnectAnswer::fromMessage(parsed(text))->accepted, accepted) << field;
  }

  // Declining does not clear the other fields: the reason and the candidates are still read and
  // handed on.
  auto declined = CloudConnectAnswer::fromMessage(parsed(
      R"({"session_id": "vx-1", "host_device_id": "h", "accepted": false, "reason": "Hosting is paused",
          "candidates": [{"kind": "host_lan", "addr": "10.0.0.2:40000", "priority": 900}]})"));
  ASSERT_TRUE(declined);
  EXPECT_FALSE(declined->accepted);
  EXPECT_EQ(declined->reason, "Hosting is paused");
  EXPECT_EQ(declined->candidates.size(), 1u);
  // A reason of another type is dropped, and the answer itself survives.
  EXPECT_EQ(
      CloudConnectAnswer::fromMessage(parsed(R"({"session_id": "vx-1", "host_device_id": "h", "reason": 3})"))->reason,
      std::nullopt);
  // Without host_device_id there is no answer at all, since that text has no default.
  EXPECT_EQ(CloudConnectAnswer::fromMessage(parsed(R"({"session_id": "vx-1"})")), std::nullopt);
}

TEST(HostAndPortTest, ReadsAtTheLastColon) {
  EXPECT_EQ(HostAndPort::parse("192.168.1.20:53000"), (HostAndPort{"192.168.1.20", 53000}));
  EXPECT_EQ(HostAndPort::parse("stun.example.org:3478"), (HostAndPort{"stun.example.org", 3478}));
  // Port 0 is a valid parse result here, so whoever needs a usable port has to check for it;
  // primaryLanHostAndPort, for one, replaces it with a default.
  EXPECT_EQ(HostAndPort::parse("10.0.0.1:0"), (HostAndPort{"10.0.0.1", 0}));
  EXPECT_EQ(HostAndPort::parse("10.0.0.1:65535"), (HostAndPort{"10.0.0.1", 65535}));
  // Splitting at the last colon leaves "fe80::1" as host and 9 as port. The same rule would read a
  // bare "fe80::1" as host "fe80:" and port 1.
  EXPECT_EQ(HostAndPort::parse("fe80::1:9"), (HostAndPort{"fe80::1", 9}));
  EXPECT_EQ(HostAndPort::parse("relay.example.net:3479")->text(), "relay.example.net:3479");

  // The port must consist of decimal digits alone and be at most 65535, so signs, spaces, a hex
  // prefix and an empty port are refused. Brackets rule out the host, even a lone closing one as
  // in "a]:1".
  const char* refused[] = {"[::1]:3478", "host:", "host:70000", "host:65536", "10.0.0.1", "",
                           "h:-1",       "h:+5",  "h: 5",       "h:5 ",       "h:0x10",   "a]:1"};
  for (const char* text : refused) EXPECT_EQ(HostAndPort::parse(text), std::nullopt) << text;
}

// A failed comparison shows the records by their fields.
TEST(RecordPrintersTest, CloudRecordsPrintTheirFields) {
  const CloudTransportCandidate candidate = CloudTransportCandidate::fromJson(
      parsed(R"({"kind": "host_lan", "addr": "192.168.1.20:53000", "priority": 1000})"));
  EXPECT_EQ(testing::PrintToString(std::vector<CloudTransportCandidate>{candidate}),
            R"({ {"addr":"192.168.1.20:53000","kind":"host_lan","priority":1000} })");
  // The fields are filled by position: session, host, candidates, accepted, reason. A reordered
  // struct would break this line or change what it prints.
  const CloudConnectAnswer answer{"vx-1", "dev-h", {candidate}, false, "Hosting is paused"};
  // The boolean is printed as a word, and each candidate as its compact JSON with the keys in
  // alphabetical order.
  EXPECT_EQ(testing::PrintToString(answer),
            R"({session "vx-1", host "dev-h", declined, reason "Hosting is paused", candidates )"
            R"([{"addr":"192.168.1.20:53000","kind":"host_lan","priority":1000}]})");
  EXPECT_EQ(testing::PrintToString(HostAndPort{"relay.example.net", 3479}), "relay.example.net:3479");
}

}  // namespace
}  // namespace varnox
