/*
 * Checks how handshake messages are read and built, without a server or a socket. Frames go in as
 * raw bytes: a first message is sorted into pairing, authentication or refused, and a second one
 * gives its decoded proof or signature, or nothing. Replies are compared as JSON, by their whole
 * content or by their number of keys.
 */
#include <gtest/gtest.h>

#include "core/codec/Base64.hpp"
#include "host/server/HostHandshakeMessages.hpp"

namespace varnox {
namespace {

using namespace HostHandshakeMessages;

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

TEST(HostHandshakeMessagesTest, FirstMessagesAreReadOrRefusedByShape) {
  // The lengths count here, not the byte values: 32 bytes for a key and 16 for a nonce. The third
  // case puts the 32-byte key where the nonce belongs and is refused.
  const std::string key = base64Encode(Bytes(32, 5));
  const std::string nonce = base64Encode(Bytes(16, 6));
  struct Case {
    std::string frame;
    int kind;  // 0 pair, 1 auth, 2 refused
  };
  // An empty client_id is accepted but a null one is not, so it has to be a string. The case with
  // the escaped newline holds a valid key followed by a line break, which strict base64 refuses.
  const std::vector<Case> cases = {
      {R"({"type":"pair_hello","client_id":"","client_ed25519_pub":")" + key + R"(","client_x25519_pub":")" + key +
           R"("})",
       0},
      {R"({"type":"auth_hello","client_id":"v","client_x25519_pub":")" + key + R"(","client_nonce":")" + nonce +
           R"(","protocol_version":1})",
       1},
      {R"({"type":"auth_hello","client_id":"v","client_x25519_pub":")" + key + R"(","client_nonce":")" + key + R"("})",
       2},
      {R"({"type":"pair_hello","client_id":null,"client_ed25519_pub":")" + key + R"(","client_x25519_pub":")" + key +
           R"("})",
       2},
      {R"({"type":"auth_hello","client_id":"v","client_x25519_pub":")" + key + "\\n" + R"(","client_nonce":")" + nonce +
           R"("})",
       2},
      {R"({"type":"Auth_Hello"})", 2},
      {R"("auth_hello")", 2},
      {"", 2},
  };
  for (const Case& c : cases) {
    FirstMessage message = readFirstMessage(text(c.frame));
    // The index is the position in the FirstMessage variant, so reordering its alternatives would
    // break the numbers in the table.
    EXPECT_EQ(static_cast<int>(message.index()), c.kind) << c.frame;
  }
}

TEST(HostHandshakeMessagesTest, SecondMessagesNeedTheirTypeAndStrictBase64) {
  EXPECT_EQ(readPairConfirm(text(R"({"type":"pair_confirm","client_proof":"AAEC"})")), (Bytes{0, 1, 2}));
  // An empty proof is read as present with zero bytes, unlike the refusals below, which return no
  // value. The string AAE is refused because its group of four lacks the padding character.
  EXPECT_EQ(readPairConfirm(text(R"({"type":"pair_confirm","client_proof":""})")), Bytes{});
  EXPECT_FALSE(readPairConfirm(text(R"({"type":"pair_confirm","client_proof":"AAE"})")));
  EXPECT_FALSE(readPairConfirm(text(R"({"type":"auth_verify","client_proof":"AAEC"})")));
  EXPECT_FALSE(readPairConfirm(text(R"({"type":"pair_confirm","client_proof":7})")));
  EXPECT_EQ(readAuthVerify(text(R"({"type":"auth_verify","client_sig":"AAEC"})")), (Bytes{0, 1, 2}));
  EXPECT_FALSE(readAuthVerify(text(R"([{"type":"auth_verify","client_sig":"AAEC"}])")));
}

TEST(HostHandshakeMessagesTest, RepliesCarryExactlyTheirKeys) {
  const platform::Key32 key{};
  EXPECT_EQ(pairFailed("Host", 5000, "Invalid pairing PIN"), (nlohmann::json{{"type", "pair_result"},
                                                                             {"ok", false},
                                                                             {"host_name", "Host"},
                                                                             {"udp_port", 5000},
                                                                             {"error", "Invalid pairing PIN"}}));
  const nlohmann::json success = pairSucceeded("Host", 5000, key);
  EXPECT_EQ(success.size(), 6u);
  EXPECT_EQ(success["message"], "Paired with Host");
  EXPECT_EQ(pairChallenge("Host", key, key, 5000).size(), 6u);
  // The largest 64-bit number must come back exactly. A detour through a double would round it up
  // to 2^64.
  EXPECT_EQ(authChallenge(key, key, {}, UINT64_MAX, 5000, {})["session_id"].get<std::uint64_t>(), UINT64_MAX);
}

}  // namespace
}  // namespace varnox
