// The host's side of pairing by PIN, from outside bytes, over a real
// loopback connection to the real viewer. The input is a mode byte, the
// pair_challenge (after its 2-byte length) and the pair_result (the rest).
// In the framed mode the harness frames each as one plain frame after
// replacing the placeholders a forger cannot produce: $EDPUB (the host's
// key), $XPUB (its key-agreement key, whose private half the harness holds)
// and $PROOF (the host's proof for the PIN over what the viewer was shown).
// In the raw mode the bytes go out as they are. An odd second byte gives the
// viewer the host key of a pairing link to compare against.
//
// The viewer confirms exactly when the challenge is a pair_challenge with a
// host name, a 32-byte host key (the linked one, when there is a link) and a
// usable agreement key, and its proof is the one the PIN gives; pairing
// succeeds exactly when, besides, the result is ok with the host's proof,
// and then the profile holds what the host said; every refusal carries the
// host's text or the fixed one; nothing stalls.
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/JsonValue.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "viewer/client/fuzz/PlainHost.hpp"
#include "viewer/client/fuzz/ViewerRig.hpp"

using namespace varnox;
using namespace varnox::fuzz;

namespace {

constexpr std::string_view pin = "482913";

struct Run {
  PlainHost host;
  ViewerRig rig;
  platform::Ed25519PrivateKey hostKey = platform::Ed25519PrivateKey::generate();
  platform::X25519PrivateKey agreement = platform::X25519PrivateKey::generate();
};

Run& run() {
  // Never destroyed: pairing's handlers on the shared pool may still run while the process exits.
  static Run* made = new Run;
  return *made;
}

std::optional<std::string> textOf(const std::optional<nlohmann::json>& message, const char* key) {
  if (!message || !message->is_object() || !message->contains(key) || !(*message)[key].is_string()) return std::nullopt;
  return (*message)[key].get<std::string>();
}

std::optional<Bytes> decodedText(const std::optional<nlohmann::json>& message, const char* key) {
  std::optional<std::string> text = textOf(message, key);
  return text ? base64Decode(*text) : std::nullopt;
}

bool usableAgreementKey(const Bytes& key) {
  try {
    (void)platform::X25519PrivateKey::generate().sharedSecret(key);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool okResult(const std::optional<nlohmann::json>& result) {
  return textOf(result, "type") == "pair_result" && result->contains("ok") && (*result)["ok"].is_boolean() &&
         (*result)["ok"].get<bool>();
}

std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Run& r = run();
  const bool raw = data[0] % 2 == 1;
  const bool linked = data[0] % 4 >= 2;
  const std::size_t split = std::min<std::size_t>(data[1] << 8 | data[2], size - 3);
  std::string challengeText(reinterpret_cast<const char*>(data) + 3, split);
  std::string resultText(reinterpret_cast<const char*>(data) + 3 + split, size - 3 - split);
  const std::string hostKeyText = base64Encode(r.hostKey.publicKeyRaw());
  const platform::Key32 agreementPub = r.agreement.publicKeyRaw();

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<platform::Outcome<HostProfile>> outcome;
  PairingEnvironment environment;
  environment.identity = [&r] { return r.rig.identity(); };
  VarnoxClient::pair(
      "127.0.0.1", r.host.port(), std::string(pin), linked ? std::optional<std::string>(hostKeyText) : std::nullopt,
      "Fuzz Viewer",
      [&](platform::Outcome<HostProfile> done) {
        std::lock_guard lock(mutex);
        outcome.emplace(std::move(done));
        changed.notify_all();
      },
      environment);

  platform::UniqueFd connection = r.host.accept();
  std::optional<nlohmann::json> hello = PlainHost::readMessage(connection.get());
  require(hello && textOf(hello, "type") == "pair_hello");
  const Bytes clientX = *decodedText(hello, "client_x25519_pub");
  const Bytes clientEd = *decodedText(hello, "client_ed25519_pub");

  bool confirms = false;
  bool sharedKnown = false;
  std::optional<nlohmann::json> challenge;
  std::optional<nlohmann::json> result;
  std::optional<Bytes> serverEd;
  if (raw) {
    PlainHost::write(connection.get(), challengeText + resultText);
  } else {
    challengeText =
        substituted(std::move(challengeText), {{"$EDPUB", hostKeyText}, {"$XPUB", base64Encode(agreementPub)}});
    challenge = parseJsonText(challengeText);
    serverEd = decodedText(challenge, "server_ed25519_pub");
    std::optional<Bytes> serverX = decodedText(challenge, "server_x25519_pub");
    confirms = challenge && challenge->is_object() && textOf(challenge, "type") == "pair_challenge" &&
               textOf(challenge, "host_name") && serverEd && serverEd->size() == 32 && serverX &&
               (!linked || textOf(challenge, "server_ed25519_pub") == hostKeyText) && usableAgreementKey(*serverX);
    sharedKnown = serverX == Bytes(agreementPub.begin(), agreementPub.end());
    PlainHost::writeFrame(connection.get(), challengeText);
  }

  bool proven = false;
  if (confirms) {
    std::optional<nlohmann::json> confirm = PlainHost::readMessage(connection.get());
    require(confirm && textOf(confirm, "type") == "pair_confirm");
    if (sharedKnown) {
      const platform::Key32 secret = r.agreement.sharedSecret(clientX);
      const auto proof = [&](std::string_view direction) {
        return VarnoxCrypto::computePairProof(direction, Bytes(secret.begin(), secret.end()), pin, clientX,
                                              Bytes(agreementPub.begin(), agreementPub.end()), *serverEd, clientEd);
      };
      const platform::HmacSha256Tag viewerProof = proof(VarnoxCrypto::labels::pairViewerToHost);
      require(decodedText(confirm, "client_proof") == Bytes(viewerProof.begin(), viewerProof.end()));
      const platform::HmacSha256Tag hostProof = proof(VarnoxCrypto::labels::pairHostToViewer);
      resultText = substituted(std::move(resultText), {{"$PROOF", base64Encode(hostProof)}});
      result = parseJsonText(resultText);
      proven = okResult(result) && decodedText(result, "server_proof") == Bytes(hostProof.begin(), hostProof.end());
    } else {
      result = parseJsonText(resultText);
    }
    if (!resultText.empty()) PlainHost::writeFrame(connection.get(), resultText);
  }
  ::shutdown(connection.get(), SHUT_WR);
  if (!confirms) require(!PlainHost::readMessage(connection.get()));

  std::unique_lock lock(mutex);
  require(changed.wait_for(lock, std::chrono::milliseconds(patienceMs), [&] { return outcome.has_value(); }));
  require(outcome->ok() == proven);
  if (proven) {
    const HostProfile& profile = outcome->get();
    std::optional<std::uint16_t> port =
        result->contains("udp_port") ? tryDecodeJson<std::uint16_t>((*result)["udp_port"]) : std::nullopt;
    require(profile.name == *textOf(challenge, "host_name") && profile.address == "127.0.0.1" &&
            profile.tcpPort == r.host.port() &&
            profile.serverEd25519PubB64 == *textOf(challenge, "server_ed25519_pub") &&
            profile.fingerprint == VarnoxCrypto::fingerprintShort(*serverEd) &&
            profile.udpPort == (port && *port != 0 ? *port : 48111));
    return 0;
  }
  const std::string text = failureText(outcome->error());
  if (!raw && !confirms && challenge && challenge->is_object() &&
      (textOf(challenge, "type") != "pair_challenge" || !textOf(challenge, "host_name") || !serverEd ||
       serverEd->size() != 32 || !decodedText(challenge, "server_x25519_pub")))
    require(text == shown(textOf(challenge, "error").value_or("Host rejected pairing request")));
  if (confirms && result && result->is_object() && !okResult(result))
    require(text == shown(textOf(result, "error").value_or("Pairing confirmation failed")));
  return 0;
}
