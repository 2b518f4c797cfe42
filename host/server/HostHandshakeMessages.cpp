/*
 * Turns raw handshake frames into checked values and builds the host's JSON replies. The readers
 * go through objectOf, take their fields with a LooseJsonReader and give nothing or a Refusal when
 * something does not fit. No state is kept here, so whether a message comes at the right moment,
 * and whether its proof or signature holds, is for the caller to judge.
 */
#include "host/server/HostHandshakeMessages.hpp"

#include <algorithm>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "host/server/HostTexts.hpp"

namespace varnox::HostHandshakeMessages {
namespace {

// Views the bytes as text without copying them. Valid JSON is not enough: a frame of 12 or [1]
// parses and still gives nothing, so callers can read fields by key.
std::optional<nlohmann::json> objectOf(ByteView frame) {
  std::optional<nlohmann::json> value =
      parseJsonText(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// Exactly N bytes of strict Base64 under the key.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixedBytes(const LooseJsonReader& message, std::string_view key) {
  std::optional<std::string> text = message.get<std::string>(key);
  if (!text) return std::nullopt;
  std::optional<Bytes> raw = base64Decode(*text);
  // The size test comes before the copy because out has room for exactly N bytes. With N = 32, a
  // text that decodes to 31 or 33 bytes is refused, neither padded nor cut.
  if (!raw || raw->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

std::optional<Bytes> base64Field(ByteView frame, std::string_view type, std::string_view key) {
  std::optional<nlohmann::json> message = objectOf(frame);
  if (!message) return std::nullopt;
  LooseJsonReader reader(*message);
  // An empty optional differs from any text, so a missing type is refused by the same comparison
  // as a wrong one.
  if (reader.get<std::string>("type") != type) return std::nullopt;
  std::optional<std::string> text = reader.get<std::string>(key);
  if (!text) return std::nullopt;
  return base64Decode(*text);
}

}  // namespace

FirstMessage readFirstMessage(ByteView frame) {
  std::optional<nlohmann::json> message = objectOf(frame);
  if (!message) return Refusal::notAnObject;
  LooseJsonReader reader(*message);
  std::optional<std::string> type = reader.get<std::string>("type");
  if (!type) return Refusal::notAnObject;
  // Read before the type is known but judged only inside the branches, so a frame of another type
  // without a client_id is otherType, not malformed.
  std::optional<std::string> clientId = reader.get<std::string>("client_id");
  if (*type == "pair_hello") {
    auto edPub = fixedBytes<32>(reader, "client_ed25519_pub");
    auto xPub = fixedBytes<32>(reader, "client_x25519_pub");
    if (!clientId || !edPub || !xPub) return Refusal::malformedPairHello;
    return PairHello{std::move(*clientId), *edPub, *xPub};
  }
  if (*type == "auth_hello") {
    auto xPub = fixedBytes<32>(reader, "client_x25519_pub");
    auto nonce = fixedBytes<16>(reader, "client_nonce");
    if (!clientId || !xPub || !nonce) return Refusal::malformedAuthHello;
    return AuthHello{std::move(*clientId), *xPub, *nonce};
  }
  return Refusal::otherType;
}

std::optional<Bytes> readPairConfirm(ByteView frame) { return base64Field(frame, "pair_confirm", "client_proof"); }

std::optional<Bytes> readAuthVerify(ByteView frame) { return base64Field(frame, "auth_verify", "client_sig"); }

nlohmann::json pairChallenge(std::string_view hostName, const platform::Key32& serverEd25519Pub,
                             const platform::Key32& serverX25519Pub, std::uint16_t udpPort) {
  // nlohmann::json makes an object of a brace list only when each element is a two-item list
  // starting with text, so a row with a third item would turn the whole message into an array.
  return {{"type", "pair_challenge"},
          {"host_name", hostName},
          {"server_ed25519_pub", base64Encode(serverEd25519Pub)},
          {"server_x25519_pub", base64Encode(serverX25519Pub)},
          {"server_proof", ""},
          {"udp_port", udpPort}};
}

nlohmann::json pairSucceeded(std::string_view hostName, std::uint16_t udpPort, ByteView serverProof) {
  return {{"type", "pair_result"},
          {"ok", true},
          {"host_name", hostName},
          {"udp_port", udpPort},
          {"server_proof", base64Encode(serverProof)},
          {"message", std::string(HostTexts::pairedWithPrefix) + std::string(hostName)}};
}

nlohmann::json pairFailed(std::string_view hostName, std::uint16_t udpPort, std::string_view error) {
  return {{"type", "pair_result"}, {"ok", false}, {"host_name", hostName}, {"udp_port", udpPort}, {"error", error}};
}

nlohmann::json authChallenge(const platform::Key32& serverEd25519Pub, const platform::Key32& serverX25519Pub,
                             const Nonce& serverNonce, std::uint64_t sessionId, std::uint16_t udpPort,
                             const platform::Ed25519Signature& serverSignature) {
  // session_id is stored as an unsigned 64-bit integer and not as a double, so ids above
  // 9007199254740992 keep their exact digits in the text.
  return {{"type", "auth_challenge"},
          {"server_ed25519_pub", base64Encode(serverEd25519Pub)},
          {"server_x25519_pub", base64Encode(serverX25519Pub)},
          {"server_nonce", base64Encode(serverNonce)},
          {"session_id", sessionId},
          {"udp_port", udpPort},
          {"server_sig", base64Encode(serverSignature)}};
}

nlohmann::json authOk(std::string_view hostName) {
  return {{"type", "auth_ok"},
          {"host_name", hostName},
          {"audio_supported", true},
          {"codecs", nlohmann::json::array({"hevc_420", "h264_420"})},
          {"capabilities", nlohmann::json::array({"abr_v1", "pointer_raw_rel", "clipboard_image", "file_transfer"})}};
}

nlohmann::json authError(std::string_view message) { return {{"type", "auth_error"}, {"message", message}}; }

}  // namespace varnox::HostHandshakeMessages
