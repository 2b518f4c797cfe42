/*
 * Builds the JSON document of protocol vectors in two passes. The first lays down fixed inputs,
 * whose byte fields are hex made from SHA-256 of a name, so each run gives the same text. The
 * second walks the document section by section, feeds the inputs to the protocol code and stores
 * each result beside the inputs it came from. Entries do not depend on each other, but the
 * messages of one ctrl or udp entry share a single sender and are sealed in array order. Malformed
 * input throws, so no half-filled document is returned.
 */
#include "tests/vectors/ProtocolVectors.hpp"

#include <stdexcept>
#include <string>

#include "core/crypto/CtrlCipher.hpp"
#include "core/crypto/UdpCrypto.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/base/Hex.hpp"
#include "platform/crypto/Sha256.hpp"

namespace varnox::test {
namespace {

namespace vc = VarnoxCrypto;
using Json = nlohmann::ordered_json;

// Deterministic input bytes: SHA-256 of a name, repeated as needed.
std::string seeded(const std::string& name, std::size_t length) {
  Bytes out;
  // Each block hashes the name with its own number ("ctrl02/0", "ctrl02/1" and so on) and adds 32
  // bytes. A length of 300 takes ten blocks, 320 bytes, which the resize cuts to 300; a length of
  // 0 hashes nothing and gives an empty string.
  for (int block = 0; out.size() < length; ++block) {
    append(out, platform::sha256(asBytes(name + "/" + std::to_string(block))));
  }
  out.resize(length);
  return toHex(out);
}

Bytes bytesOf(const Json& value) {
  auto bytes = fromHex(value.get<std::string>());
  if (!bytes) throw std::invalid_argument("vector field is not hex");
  return *bytes;
}

SymmetricKey keyOf(const Json& value) {
  Bytes bytes = bytesOf(value);
  // std::copy writes as many bytes as the source has, so this check has to come before it to keep
  // the copy within the key.
  if (bytes.size() != 32) throw std::invalid_argument("vector key is not 32 bytes");
  SymmetricKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Session ids are decimal strings because they use the full unsigned 64-bit range, which JSON
// readers that hold numbers as doubles would round. stoull throws on text without a leading number
// and on a value too large.
std::uint64_t numberOf(const Json& value) { return std::stoull(value.get<std::string>()); }

// The direction is not part of any seed: the two "pp0" entries share secret, pin and keys, so
// their proofs can differ only through the direction's label.
Json pairProofInput(const std::string& name, const char* direction, const char* pin) {
  return {{"direction", direction},
          {"shared_secret_hex", seeded(name + "/secret", 32)},
          {"pin", pin},
          {"client_x25519_pub_hex", seeded(name + "/cx", 32)},
          {"server_x25519_pub_hex", seeded(name + "/sx", 32)},
          {"server_ed25519_pub_hex", seeded(name + "/sed", 32)},
          {"client_ed25519_pub_hex", seeded(name + "/ced", 32)}};
}

Json handshakeInput(const std::string& name, const char* sessionId) {
  return {{"client_x25519_priv_hex", seeded(name + "/client", 32)},
          {"server_x25519_priv_hex", seeded(name + "/server", 32)},
          {"client_nonce_hex", seeded(name + "/cn", 16)},
          {"server_nonce_hex", seeded(name + "/sn", 16)},
          {"session_id", sessionId}};
}

Json ctrlInput(const std::string& name, std::initializer_list<std::size_t> lengths) {
  Json messages = Json::array();
  int i = 0;
  // The running number keeps messages of equal length apart: the two 2-byte messages of "ctrl2"
  // come from the seeds "ctrl20" and "ctrl21".
  for (std::size_t length : lengths)
    messages.push_back({{"plaintext_hex", seeded(name + std::to_string(i++), length)}});
  return {{"key_hex", seeded(name + "/key", 32)}, {"messages", messages}};
}

Json udpInput(const std::string& name, const char* sessionId,
              std::initializer_list<std::pair<int, std::size_t>> kindsAndLengths) {
  Json datagrams = Json::array();
  int i = 0;
  for (auto [kind, length] : kindsAndLengths)
    datagrams.push_back({{"kind", kind}, {"flags", 0}, {"plaintext_hex", seeded(name + std::to_string(i++), length)}});
  return {{"session_id", sessionId}, {"tx_key_hex", seeded(name + "/key", 32)}, {"datagrams", datagrams}};
}

}  // namespace

Json protocolVectorInputs() {
  Json document;
  // Reserves the first place in the file: ordered_json keeps insertion order, and filling the
  // labels in later does not move them.
  document["labels"] = Json::object();
  document["fingerprint"] =
      Json::array({{{"key_hex", seeded("fp0", 32)}}, {{"key_hex", seeded("fp1", 32)}}, {{"key_hex", ""}}});
  document["pair_proof"] = Json::array({pairProofInput("pp0", "c2s", "123456"), pairProofInput("pp0", "s2c", "123456"),
                                        pairProofInput("pp1", "c2s", ""), pairProofInput("pp2", "s2c", "9Ab3")});
  // The ids are 1, then 2^63, the first value a signed 64-bit integer cannot hold, then 2^64 - 1,
  // the largest unsigned one.
  document["handshake"] = Json::array({handshakeInput("hs0", "1"), handshakeInput("hs1", "9223372036854775808"),
                                       handshakeInput("hs2", "18446744073709551615")});
  document["ctrl"] =
      Json::array({ctrlInput("ctrl0", {0, 5, 300}), ctrlInput("ctrl1", {1024}), ctrlInput("ctrl2", {2, 2})});
  // Between them the three entries use each kind from 1 to 7, with empty plaintexts among them.
  document["udp"] = Json::array({
      udpInput("udp0", "1", {{4, 0}, {3, 9}, {7, 20}}),
      udpInput("udp1", "12345678901234567890", {{1, 1162}, {5, 1166}, {2, 200}}),
      udpInput("udp2", "18446744073709551615", {{6, 9}, {4, 0}}),
  });
  return document;
}

// Takes the document by value and overwrites output fields that are already there, so it can also
// recompute a finished document from its inputs.
Json withProtocolOutputs(Json document) {
  document["labels"] = {{"transcript", vc::labels::transcript},     {"pair_c2s", vc::labels::pairViewerToHost},
                        {"pair_s2c", vc::labels::pairHostToViewer}, {"key_c2s_ctrl", vc::labels::c2sCtrl},
                        {"key_s2c_ctrl", vc::labels::s2cCtrl},      {"key_c2s_udp", vc::labels::c2sUdp},
                        {"key_s2c_udp", vc::labels::s2cUdp}};

  for (Json& entry : document["fingerprint"]) entry["fingerprint"] = vc::fingerprintShort(bytesOf(entry["key_hex"]));

  for (Json& entry : document["pair_proof"]) {
    std::string direction = entry["direction"];
    // Without this check the choice below would treat any misspelt direction as "s2c".
    if (direction != "c2s" && direction != "s2c") throw std::invalid_argument("direction is c2s or s2c");
    entry["proof_hex"] =
        toHex(vc::computePairProof(direction == "c2s" ? vc::labels::pairViewerToHost : vc::labels::pairHostToViewer,
                                   bytesOf(entry["shared_secret_hex"]), entry["pin"].get<std::string>(),
                                   bytesOf(entry["client_x25519_pub_hex"]), bytesOf(entry["server_x25519_pub_hex"]),
                                   bytesOf(entry["server_ed25519_pub_hex"]), bytesOf(entry["client_ed25519_pub_hex"])));
  }

  for (Json& entry : document["handshake"]) {
    auto client = platform::X25519PrivateKey::fromRaw(bytesOf(entry["client_x25519_priv_hex"]));
    auto server = platform::X25519PrivateKey::fromRaw(bytesOf(entry["server_x25519_priv_hex"]));
    Bytes transcript =
        vc::authTranscript(client.publicKeyRaw(), server.publicKeyRaw(), bytesOf(entry["client_nonce_hex"]),
                           bytesOf(entry["server_nonce_hex"]), numberOf(entry["session_id"]));
    SessionKeys keys = vc::deriveSessionKeys(client, server.publicKeyRaw(), transcript);
    // Each end combines its own private key with the other's public key over the same transcript,
    // and both must reach the same keys. A mismatch throws before any key of this entry is stored.
    if (keys != vc::deriveSessionKeys(server, client.publicKeyRaw(), transcript))
      throw std::logic_error("the two ends derived different keys");
    entry["transcript_hex"] = toHex(transcript);
    entry["c2s_ctrl_hex"] = toHex(keys.c2sCtrl);
    entry["s2c_ctrl_hex"] = toHex(keys.s2cCtrl);
    entry["c2s_udp_hex"] = toHex(keys.c2sUdp);
    entry["s2c_udp_hex"] = toHex(keys.s2cUdp);
  }

  for (Json& entry : document["ctrl"]) {
    // One cipher serves the entry's whole list, as it would one connection, so whatever it carries
    // from message to message shows in the vectors.
    CtrlCipher sender(keyOf(entry["key_hex"]));
    for (Json& message : entry["messages"])
      message["sealed_hex"] = toHex(sender.encrypt(bytesOf(message["plaintext_hex"])));
  }

  for (Json& entry : document["udp"]) {
    SymmetricKey key = keyOf(entry["tx_key_hex"]);
    // Only sealing is done here, so the one key fills both key parameters.
    UdpCrypto sender(numberOf(entry["session_id"]), key, key);
    for (Json& datagram : entry["datagrams"]) {
      auto kind = udpKindFromRaw(datagram["kind"].get<std::uint8_t>());
      if (!kind) throw std::invalid_argument("kind is 1 to 7");
      datagram["datagram_hex"] =
          toHex(sender.seal(*kind, datagram["flags"].get<std::uint8_t>(), bytesOf(datagram["plaintext_hex"])));
    }
  }
  return document;
}

}  // namespace varnox::test
