/*
 * Checks which connections a host keeps while they are still in the handshake. A frame is a
 * four-byte big-endian length followed by a JSON body, and the tests send such frames whole,
 * broken, in pieces or not at all. A connection the host gives up on is closed without a reply,
 * and the handshaking count drops again. The limits covered are the frame size, the number of
 * handshakes at once and the time a handshake may take.
 */
#include <gtest/gtest.h>

#include "core/base/ByteOrder.hpp"
#include "core/codec/Base64.hpp"
#include "tests/host/server/HostServerHarness.hpp"

namespace varnox::test {
namespace {

// Only the length, with no body, so a test can declare a length that differs from what it sends.
Bytes header(std::uint32_t length) {
  Bytes out;
  appendBigEndian(out, length);
  return out;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// First frames that end the session at once, without a reply.
TEST(HostAdmissionTest, EveryMalformedFirstFrameEndsOnlyItsOwnSession) {
  HostServerHarness host;
  host.startListening();
  ScriptedViewer::Identity identity = host.pairedIdentity("survivor");
  const std::string key = base64Encode(Bytes(32, 9));
  struct Case {
    const char* what;
    Bytes raw;
  };
  // Declares the true length, so a frame built here is refused for its content and not for its
  // framing.
  auto framed = [](std::string_view body) {
    Bytes out = header(static_cast<std::uint32_t>(body.size()));
    append(out, asBytes(body));
    return out;
  };
  // The three header-only cases must be refused on the length alone, as no body follows. The
  // nested arrays take 200,000 bytes, below the frame limit, so their depth is what is tested. The
  // 32-byte key encodes to 44 characters ending in '=', and keeping 43 cuts off that padding.
  const std::vector<Case> cases = {
      {"empty frame", header(0)},
      {"one byte over the limit", header(524'289)},
      {"a huge length", header(0xFFFFFFFF)},
      {"not JSON", framed("hello host")},
      {"an array", framed("[1,2,3]")},
      {"deep nesting", framed(nested(100'000))},
      {"no type", framed(R"({"client_id":"x"})")},
      {"a type that is not text", framed(R"({"type":7})")},
      {"a message of the other phase", framed(R"({"type":"ping","ts_us":1})")},
      {"pairing confirm first", framed(R"({"type":"pair_confirm","client_proof":"AAAA"})")},
      {"auth_hello with a 15-byte nonce",
       framed(R"({"type":"auth_hello","client_id":"survivor","client_x25519_pub":")" + key + R"(","client_nonce":")" +
              base64Encode(Bytes(15, 1)) + R"("})")},
      {"auth_hello with a padded-off key",
       framed(R"({"type":"auth_hello","client_id":"survivor","client_x25519_pub":")" + key.substr(0, 43) +
              R"(","client_nonce":")" + base64Encode(Bytes(16, 1)) + R"("})")},
      {"invalid UTF-8", framed("{\"type\":\"auth_hello\",\"client_id\":\"\xFF\"}")},
  };
  for (const Case& c : cases) {
    ScriptedViewer viewer = host.viewer();
    viewer.sendRaw(c.raw);
    EXPECT_TRUE(viewer.closedWithoutReply()) << c.what;
  }
  // None of these frames got a session as far as creating media.
  EXPECT_EQ(host.log->count("media.make"), 0u);
  EXPECT_TRUE(eventually([&] { return host.handshaking() == 0; }));
  // The host keeps serving the others.
  ScriptedViewer viewer = host.viewer();
  EXPECT_TRUE(viewer.authenticate(identity).ok());
}

TEST(HostAdmissionTest, AFrameOfExactlyTheLimitIsReadWholeAndInPieces) {
  HostServerHarness host;
  host.startListening();
  ScriptedViewer viewer = host.viewer();
  std::string body = R"({"type":"auth_hello","client_id":"nobody","pad":")";
  // The 2 leaves room for the closing quote and brace added next, so the body comes to exactly
  // 524,288 bytes.
  body += std::string(524'288 - body.size() - 2, 'x');
  body += "\"}";
  ASSERT_EQ(body.size(), 524'288u);
  Bytes frame = header(static_cast<std::uint32_t>(body.size()));
  append(frame, asBytes(body));
  // Sent in three pieces: the host reassembles the frame and reads it as a
  // malformed hello, so it closes without a reply only after the last piece.
  viewer.sendRaw(ByteView(frame).subspan(0, 2));
  viewer.sendRaw(ByteView(frame).subspan(2, 200'000));
  EXPECT_FALSE(viewer.closedWithoutReply(200ms));
  viewer.sendRaw(ByteView(frame).subspan(200'002));
  EXPECT_TRUE(viewer.closedWithoutReply());
}

TEST(HostAdmissionTest, AStreamEndingInsideABodyEndsTheSession) {
  HostServerHarness host;
  host.startListening();
  ScriptedViewer viewer = host.viewer();
  // Declares 100 bytes, but only 7 follow before the viewer closes.
  Bytes partial = header(100);
  append(partial, asBytes("{\"type\""));
  viewer.sendRaw(partial);
  viewer.close();
  EXPECT_TRUE(viewer.closedWithoutReply());
  EXPECT_TRUE(eventually([&] { return host.handshaking() == 0; }));
}

TEST(HostAdmissionTest, ThirtyTwoHandshakesAtOnceAndTheThirtyThirdIsRefused) {
  HostServerHarness host;
  host.startListening();
  // Keeping the viewers here holds their connections open, and with them their places.
  std::vector<ScriptedViewer> waiting;
  for (int i = 0; i < 32; ++i) waiting.push_back(host.viewer());
  // All 32 must be counted before the next one connects, or that one might be let in ahead of a
  // slower one.
  ASSERT_TRUE(eventually([&] { return host.handshaking() == 32; }));
  ScriptedViewer refused = host.viewer();
  EXPECT_TRUE(refused.closedWithoutReply());
  for (ScriptedViewer& viewer : waiting) EXPECT_FALSE(viewer.closedWithoutReply(0ms));

  // With one gone, the next connection is admitted again.
  waiting.front().close();
  // The freed place must be seen first; connecting earlier could still meet a full host.
  ASSERT_TRUE(eventually([&] { return host.handshaking() == 31; }));
  ScriptedViewer admitted = host.viewer();
  ASSERT_TRUE(eventually([&] { return host.handshaking() == 32; }));
  // Even this refusal shows admission, since a connection over the limit is closed with no reply
  // at all.
  auto pairing = admitted.pair({"late"}, "000000");
  ASSERT_TRUE(pairing.result);
  EXPECT_EQ((*pairing.result)["error"], "No active pairing window on this computer");
}

TEST(HostAdmissionTest, AHandshakeThatStallsPastTheWatchdogIsDropped) {
  HostServerHarness host(std::chrono::milliseconds(300));
  host.startListening();
  ScriptedViewer::Identity identity = host.pairedIdentity("slow");
  ScriptedViewer silent = host.viewer();
  ScriptedViewer halfway = host.viewer();
  // Sends a well-formed hello and reads the host's answer, but never goes on. The watchdog must
  // therefore cover the whole handshake, not just the wait for a first frame.
  halfway.sendJson({{"type", "auth_hello"},
                    {"client_id", "slow"},
                    {"client_x25519_pub", base64Encode(platform::X25519PrivateKey::generate().publicKeyRaw())},
                    {"client_nonce", base64Encode(Bytes(16, 3))}});
  ASSERT_TRUE(halfway.readJson());
  EXPECT_TRUE(silent.closedWithoutReply());
  EXPECT_TRUE(halfway.closedWithoutReply());
  EXPECT_TRUE(eventually([&] { return host.handshaking() == 0; }));
  // A session that authenticated in time outlives the watchdog.
  ScriptedViewer quick = host.viewer();
  ASSERT_TRUE(quick.authenticate(identity).ok());
  // Twice the watchdog's 300 ms, so a timer still running after authentication would show here.
  EXPECT_FALSE(quick.closedWithoutReply(600ms));
}

TEST(HostAdmissionTest, TheDefaultWatchdogIsTenSeconds) {
  HostServerHarness host;
  host.startListening();
  ScriptedViewer silent = host.viewer();
  // Real time: still open after 8 seconds and closed within 5 more, which brackets the ten seconds
  // with some slack on both sides.
  EXPECT_FALSE(silent.closedWithoutReply(8s));
  EXPECT_TRUE(silent.closedWithoutReply(5s));
}

}  // namespace
}  // namespace varnox::test
