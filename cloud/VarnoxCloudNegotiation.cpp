// Negotiating a cloud-path session with another device of the account: the
// viewer's offer and its pending table, and the host's answer.

#include <cmath>

#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/Base64.hpp"
#include "core/codec/Uuid.hpp"

namespace varnox {
namespace {

using platform::Outcome;

// Sends a viewer's offer and a host's answer over the signalling socket, and matches replies to
// the attempts that wait for them. negotiateCloudSession makes sure of a live socket, files the
// caller's callback under a new session id and then sends the request. The handlers for
// acknowledgement, answer and error pass what arrives to the same pending table, and a timer
// reports the id as timed out. The session id is the only link between a request and its replies.
nlohmann::json candidatesJson(const std::vector<CloudTransportCandidate>& candidates) {
  nlohmann::json list = nlohmann::json::array();
  for (const CloudTransportCandidate& candidate : candidates) list.push_back(candidate.toJson());
  return list;
}

Outcome<CloudNegotiationResult> failed(int code, const std::string& message) {
  return Outcome<CloudNegotiationResult>::failure(std::make_exception_ptr(cloudError(code, message)));
}

}  // namespace

void VarnoxAccountManager::negotiateCloudSession(std::string targetDeviceId,
                                                 std::vector<CloudTransportCandidate> candidates,
                                                 std::string punchNonceB64, double timeoutSeconds, Negotiated done) {
  // The failure goes through later() rather than straight to done, so the caller's own code
  // finishes first.
  if (!isSignedIn()) {
    return later([done = std::move(done)] { done(failed(401, "Sign into Varnox Cloud to connect across networks.")); });
  }
  // Everything the request needs is moved into the closure, because a probe or a reconnect may
  // outlast this call.
  ensureLiveWebSocket([this, targetDeviceId = std::move(targetDeviceId), candidates = std::move(candidates),
                       punchNonceB64 = std::move(punchNonceB64), timeoutSeconds, done = std::move(done)] {
    // Without a live socket the request would go nowhere and the wait end in
    // the host's silence; the fault is this computer's way to the cloud.
    if (!wsReady_) return done(failed(cloudUnreachableCode, std::string(cloudUnreachableMessage)));
    std::string sessionId = "vx-" + Uuid::random().lowerText();
    // Stored before anything goes out, so that no reply can come too early.
    pendingNegotiations_.add(sessionId, done);
    sendConnectRequest(sessionId, targetDeviceId, punchNonceB64, candidates);
    // A NaN, infinite, zero or negative time-out becomes 0, so the wait is due at once: -5 gives
    // 0, while 2.5 stays 2.5 seconds. Without the check, NaN or infinity would reach a duration
    // cast that cannot represent it.
    double seconds = std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? timeoutSeconds : 0;
    // Nothing here cancels this timer when an answer comes, so the table can be told of a time-out
    // for a session that is already settled.
    env_.timers->schedule(
        CloudTimers::negotiation,
        std::chrono::duration_cast<CloudTimers::Duration>(std::chrono::duration<double>(seconds)),
        onMain<>([sessionId](VarnoxAccountManager& self) { self.pendingNegotiations_.timedOut(sessionId); }));
  });
}

void VarnoxAccountManager::sendConnectRequest(const std::string& sessionId, const std::string& targetDeviceId,
                                              const std::string& punchNonceB64,
                                              const std::vector<CloudTransportCandidate>& candidates) {
  platform::Key32 publicKey = env_.keychain->loadOrCreateClientIdentity().signingKey.publicKeyRaw();
  sendWsJSON(nlohmann::json{{"type", "connect_request"},
                            {"session_id", sessionId},
                            {"target_device_id", targetDeviceId},
                            {"viewer_ed25519_pub", base64Encode(publicKey)},
                            {"punch_nonce_b64", punchNonceB64},
                            {"candidates", candidatesJson(candidates)}});
}

void VarnoxAccountManager::sendConnectAnswer(const std::string& sessionId, const std::string& viewerDeviceId,
                                             const std::vector<CloudTransportCandidate>& candidates, bool accepted,
                                             const std::optional<std::string>& reason) {
  nlohmann::json answer = {{"type", "connect_answer"},
                           {"session_id", sessionId},
                           {"viewer_device_id", viewerDeviceId},
                           {"candidates", candidatesJson(candidates)},
                           {"accepted", accepted}};
  // The field is left out altogether when there is no reason, rather than sent as null.
  if (reason) answer["reason"] = *reason;
  sendWsJSON(answer);
}

// The pending table hears of a reply before the optional hook does; the answer and error handlers
// keep the same order.
void VarnoxAccountManager::handleOfferAck(const CloudConnectOfferAck& ack) {
  pendingNegotiations_.acknowledged(ack);
  if (onConnectOfferAck) onConnectOfferAck(ack);
}

void VarnoxAccountManager::handleConnectAnswer(const CloudConnectAnswer& answer) {
  pendingNegotiations_.answered(answer);
  if (onConnectAnswer) onConnectAnswer(answer);
}

void VarnoxAccountManager::handleConnectError(const std::string& sessionId, const std::string& code,
                                              const std::string& message) {
  // The table gets only the message; the error code reaches nobody but the hook.
  pendingNegotiations_.failed(sessionId, message);
  if (onConnectError) onConnectError(sessionId, code, message);
}

}  // namespace varnox
