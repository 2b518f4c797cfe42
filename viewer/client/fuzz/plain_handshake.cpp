// The host's side of the viewer's signed handshake, from outside bytes, over
// a real loopback connection to the real client. The input is a mode byte,
// the challenge (after its 2-byte length) and the answer to auth_verify (the
// rest). In the framed mode the harness frames each as one plain frame and
// first replaces the placeholders, so that the fuzzer can choose the genuine
// values a forger cannot: $EDPUB (the host key the viewer pinned), $XPUB (a
// key-agreement key), $NONCE, $UDP (a port of the harness) and $SIG (the
// host's signature of the transcript the challenge's own values make). In
// the raw mode the bytes go out as they are, frame headers included.
//
// The viewer signs its auth_verify exactly when the challenge is an
// auth_challenge with the pinned key whose signature holds; it is connected
// exactly when, besides, the answer is auth_ok and the keys agree; a refusal
// by the host ends the attempt with the host's own text; and nothing stalls,
// since the harness closes its end once it has said everything.
#include <sys/socket.h>

#include <algorithm>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/JsonValue.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "viewer/client/fuzz/PlainHost.hpp"
#include "viewer/client/fuzz/ViewerRig.hpp"

using namespace varnox;
using namespace varnox::fuzz;

namespace {

struct Run {
  PlainHost host;
  ViewerRig rig;
  std::shared_ptr<VarnoxClient> client = rig.makeClient();
  platform::Ed25519PrivateKey hostKey = platform::Ed25519PrivateKey::generate();
  platform::Key32 agreementKey = platform::X25519PrivateKey::generate().publicKeyRaw();
  Bytes nonce = Bytes(16, 0x5A);
  platform::UniqueFd media{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  std::uint16_t mediaPort = 0;

  Run() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(media.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    socklen_t length = sizeof address;
    require(::getsockname(media.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0);
    mediaPort = ntohs(address.sin_port);
  }

  HostProfile profile() const {
    HostProfile profile;
    profile.id = Uuid::random();
    profile.name = "Fuzz Host";
    profile.address = "127.0.0.1";
    profile.tcpPort = host.port();
    profile.udpPort = mediaPort;
    profile.serverEd25519PubB64 = base64Encode(hostKey.publicKeyRaw());
    return profile;
  }
};

Run& run() {
  // Never destroyed: the client's handlers on the shared pool may still run while the process exits.
  static Run* made = new Run;
  return *made;
}

std::optional<Bytes> decodedText(const nlohmann::json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
  return base64Decode(object[key].get<std::string>());
}

// Numbers are read as the viewer reads every peer number: an integer of exactly that value.
std::optional<std::uint64_t> exactSessionId(const nlohmann::json& object) {
  if (!object.contains("session_id")) return std::nullopt;
  return tryDecodeJson<std::uint64_t>(object["session_id"]);
}

// What the viewer's values and the challenge's make the transcript, when the challenge has them all.
std::optional<Bytes> transcriptOf(const nlohmann::json& challenge, ByteView clientX, ByteView clientNonce) {
  std::optional<Bytes> serverX = decodedText(challenge, "server_x25519_pub");
  std::optional<Bytes> serverNonce = decodedText(challenge, "server_nonce");
  std::optional<std::uint64_t> sessionId = exactSessionId(challenge);
  if (!serverX || !serverNonce || !sessionId) return std::nullopt;
  return VarnoxCrypto::authTranscript(clientX, *serverX, clientNonce, *serverNonce, *sessionId);
}

std::optional<std::string> textOf(const std::optional<nlohmann::json>& message, const char* key) {
  if (!message || !message->is_object() || !message->contains(key) || !(*message)[key].is_string()) return std::nullopt;
  return (*message)[key].get<std::string>();
}

bool agrees(const nlohmann::json& challenge) {
  std::optional<Bytes> serverX = decodedText(challenge, "server_x25519_pub");
  try {
    (void)platform::X25519PrivateKey::generate().sharedSecret(*serverX);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Run& r = run();
  const bool raw = data[0] % 2 == 1;
  const std::size_t split = std::min<std::size_t>(data[1] << 8 | data[2], size - 3);
  std::string challengeText(reinterpret_cast<const char*>(data) + 3, split);
  std::string answerText(reinterpret_cast<const char*>(data) + 3 + split, size - 3 - split);

  r.client->connect(r.profile(),
                    InitialStreamRequest(1920, 1080, 1.0, 60, VideoCodec::h264420, 20000, true, true, false, false));
  platform::UniqueFd connection = r.host.accept();
  std::optional<nlohmann::json> hello = PlainHost::readMessage(connection.get());
  require(hello && (*hello)["type"] == "auth_hello");
  const Bytes clientX = *decodedText(*hello, "client_x25519_pub");
  const Bytes clientNonce = *decodedText(*hello, "client_nonce");

  bool genuine = false;
  std::optional<nlohmann::json> challenge;
  std::optional<nlohmann::json> answer;
  std::optional<Bytes> transcript;
  if (raw) {
    PlainHost::write(connection.get(), challengeText + answerText);
  } else {
    const std::string key = base64Encode(r.hostKey.publicKeyRaw());
    challengeText = substituted(std::move(challengeText), {{"$EDPUB", key},
                                                           {"$XPUB", base64Encode(r.agreementKey)},
                                                           {"$NONCE", base64Encode(r.nonce)},
                                                           {"$UDP", std::to_string(r.mediaPort)}});
    if (std::optional<nlohmann::json> unsigned_ = parseJsonText(challengeText); unsigned_ && unsigned_->is_object()) {
      if (std::optional<Bytes> signedPart = transcriptOf(*unsigned_, clientX, clientNonce))
        challengeText = substituted(std::move(challengeText), {{"$SIG", base64Encode(r.hostKey.sign(*signedPart))}});
    }
    challenge = parseJsonText(challengeText);
    answer = parseJsonText(answerText);
    if (challenge && challenge->is_object() && textOf(challenge, "type") == "auth_challenge") {
      std::optional<Bytes> pinned = decodedText(*challenge, "server_ed25519_pub");
      std::optional<Bytes> signature = decodedText(*challenge, "server_sig");
      transcript = transcriptOf(*challenge, clientX, clientNonce);
      const platform::Key32 hostPublic = r.hostKey.publicKeyRaw();
      const Bytes expectedKey(hostPublic.begin(), hostPublic.end());
      genuine = pinned == expectedKey && signature && transcript &&
                platform::Ed25519PublicKey::fromRaw(expectedKey).isValidSignature(*signature, *transcript);
    }
    PlainHost::writeFrame(connection.get(), challengeText);
  }

  if (genuine) {
    // The viewer proves itself on the transcript it was shown.
    std::optional<nlohmann::json> verify = PlainHost::readMessage(connection.get());
    require(verify && textOf(verify, "type") == "auth_verify");
    std::optional<Bytes> signature = decodedText(*verify, "client_sig");
    require(
        signature &&
        platform::Ed25519PublicKey::fromRaw(r.rig.signing.publicKeyRaw()).isValidSignature(*signature, *transcript));
    if (!answerText.empty()) PlainHost::writeFrame(connection.get(), answerText);
  }
  ::shutdown(connection.get(), SHUT_WR);
  // A viewer that refused says nothing more and closes.
  if (!genuine) require(!PlainHost::readMessage(connection.get()));

  std::vector<ConnectionPhase> phases = r.rig.phasesUntil(ConnectionPhase::Case::failed);
  const bool connected =
      std::any_of(phases.begin(), phases.end(), [](const ConnectionPhase& p) { return p.isConnected(); });
  const bool accepted = genuine && textOf(answer, "type") == "auth_ok" && agrees(*challenge);
  require(connected == accepted);
  const std::string& text = phases.back().message();
  if (!raw && !genuine && textOf(challenge, "type") == "auth_error")
    require(text == shown(textOf(challenge, "message").value_or("Authentication rejected")));
  if (genuine && answer && answer->is_object() && textOf(answer, "type") != "auth_ok")
    require(text == shown(textOf(answer, "message").value_or("Auth failed")));

  r.client->disconnect(false);
  r.rig.phasesUntil(ConnectionPhase::Case::disconnected);
  return 0;
}
