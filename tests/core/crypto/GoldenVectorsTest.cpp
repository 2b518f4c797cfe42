/*
 * Holds the protocol code to a stored JSON file of test vectors. One test recomputes the outputs
 * and compares the whole text, one checks that the file covers the needed cases, and one opens the
 * stored datagrams as a receiver would. All three read the file afresh through the same helper.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/crypto/UdpCrypto.hpp"
#include "platform/base/Hex.hpp"
#include "tests/vectors/ProtocolVectors.hpp"

namespace varnox {
namespace {

using Json = nlohmann::ordered_json;

std::string readVectorsFile() {
  // Binary mode keeps newline translation from altering the text, which is later compared byte for
  // byte.
  std::ifstream in(std::string(VARNOX_SOURCE_DIR) + "/tests/vectors/protocol.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GoldenVectorsTest, CodeReproducesTheFrozenFileByteForByte) {
  std::string frozen = readVectorsFile();
  // A file that cannot be opened reads as an empty string. Stopping here gives a clear message
  // before the parser throws on empty input.
  ASSERT_FALSE(frozen.empty()) << "tests/vectors/protocol.json is missing";
  Json document = Json::parse(frozen);
  // The ordered JSON type keeps keys in file order, so a two-space dump plus a final newline can
  // equal the file exactly.
  EXPECT_EQ(test::withProtocolOutputs(document).dump(2) + "\n", frozen);
}

TEST(GoldenVectorsTest, CoversTheRequiredCases) {
  Json document = Json::parse(readVectorsFile());
  // Indexing a missing section yields null, whose size is 0, so an absent section fails here too.
  for (const char* section : {"fingerprint", "pair_proof", "handshake", "ctrl", "udp"})
    EXPECT_GE(document[section].size(), 3u) << section;
  bool emptyPin = false, emptyPlaintext = false;
  std::set<int> kinds;
  for (const Json& entry : document["pair_proof"]) emptyPin |= entry["pin"] == "";
  for (const Json& entry : document["ctrl"])
    for (const Json& message : entry["messages"]) emptyPlaintext |= message["plaintext_hex"] == "";
  for (const Json& entry : document["udp"])
    for (const Json& datagram : entry["datagrams"]) kinds.insert(datagram["kind"].get<int>());
  EXPECT_TRUE(emptyPin);
  EXPECT_TRUE(emptyPlaintext);
  // Set equality works both ways: a missing kind fails, and so does one outside 1 to 7.
  EXPECT_EQ(kinds, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(GoldenVectorsTest, FrozenDatagramsOpenWithTheReceiversKey) {
  Json document = Json::parse(readVectorsFile());
  for (const Json& entry : document["udp"]) {
    SymmetricKey key;
    Bytes keyBytes = *fromHex(entry["tx_key_hex"].get<std::string>());
    std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
    // The same key fills both slots, so it does not matter which one the receiver opens with. A
    // receiver serves one entry and remembers counters, so the datagrams of an entry need distinct
    // ones.
    UdpCrypto receiver(std::stoull(entry["session_id"].get<std::string>()), key, key);
    for (const Json& datagram : entry["datagrams"]) {
      UdpCrypto::Opened opened = receiver.open(*fromHex(datagram["datagram_hex"].get<std::string>()));
      EXPECT_EQ(static_cast<int>(rawValue(opened.kind)), datagram["kind"].get<int>());
      EXPECT_EQ(toHex(opened.plaintext), datagram["plaintext_hex"]);
    }
  }
}

}  // namespace
}  // namespace varnox
