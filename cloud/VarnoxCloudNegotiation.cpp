// Negotiating a cloud-path session with another device of the account: the
// viewer's offer and its pending table, and the host's answer.

#include <cmath>

#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/Base64.hpp"
#include "core/codec/Uuid.hpp"

namespace varnox {
namespace {

using platform::Outcome;
using Result = VarnoxAccountManager::CloudNegotiationResult;

nlohmann::json candidatesJson(const std::vector<CloudTransportCandidate>& candidates) {
  nlohmann::json list = nlohmann::json::array();
  for (const CloudTransportCandidate& candidate : candidates) list.push_back(candidate.toJson());
  return list;
}

Outcome<Result> failed(int code, const std::string& message) {
  return Outcome<Result>::failure(std::make_exception_ptr(cloudError(code, message)));
}

}  // namespace

void VarnoxAccountManager::negotiateCloudSession(std::string targetDeviceId,
                                                 std::vector<CloudTransportCandidate> candidates,
                                                 std::string punchNonceB64, double timeoutSeconds, Negotiated done) {
  if (!isSignedIn()) {
    return later([done = std::move(done)] { done(failed(401, "Sign into Varnox Cloud to connect across networks.")); });
  }
  // Whether the socket came up is not looked at: without one the request
  // goes nowhere and the time-out ends the wait.
  ensureLiveWebSocket([this, targetDeviceId = std::move(targetDeviceId), candidates = std::move(candidates),
                       punchNonceB64 = std::move(punchNonceB64), timeoutSeconds, done = std::move(done)] {
    std::string sessionId = "vx-" + Uuid::random().lowerText();
    // Stored before anything goes out, so that no reply can come too early.
    pendingNegotiations_[sessionId] = PendingCloudNegotiation{std::nullopt, std::nullopt, done};
    sendConnectRequest(sessionId, targetDeviceId, punchNonceB64, candidates);
    double seconds = std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? timeoutSeconds : 0;
    env_.timers->schedule(CloudTimers::negotiation,
                          std::chrono::duration_cast<CloudTimers::Duration>(std::chrono::duration<double>(seconds)),
                          onMain<>([sessionId](VarnoxAccountManager& self) {
                            auto entry = self.pendingNegotiations_.find(sessionId);
                            if (entry == self.pendingNegotiations_.end()) return;
                            Negotiated continuation = std::move(entry->second.continuation);
                            self.pendingNegotiations_.erase(entry);
                            continuation(failed(408, "Timed out waiting for target computer to respond."));
                          }));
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
  if (reason) answer["reason"] = *reason;
  sendWsJSON(answer);
}

void VarnoxAccountManager::handleOfferAck(const CloudConnectOfferAck& ack) {
  if (auto entry = pendingNegotiations_.find(ack.sessionId); entry != pendingNegotiations_.end()) {
    entry->second.offerAck = ack;
    if (entry->second.answer) {
      PendingCloudNegotiation complete = std::move(entry->second);
      pendingNegotiations_.erase(entry);
      completeNegotiation(complete, ack, *complete.answer);
    }
  }
  if (onConnectOfferAck) onConnectOfferAck(ack);
}

void VarnoxAccountManager::handleConnectAnswer(const CloudConnectAnswer& answer) {
  if (auto entry = pendingNegotiations_.find(answer.sessionId); entry != pendingNegotiations_.end()) {
    entry->second.answer = answer;
    if (entry->second.offerAck) {
      PendingCloudNegotiation complete = std::move(entry->second);
      pendingNegotiations_.erase(entry);
      completeNegotiation(complete, *complete.offerAck, answer);
    }
  }
  if (onConnectAnswer) onConnectAnswer(answer);
}

void VarnoxAccountManager::handleConnectError(const std::string& sessionId, const std::string& code,
                                              const std::string& message) {
  if (auto entry = pendingNegotiations_.find(sessionId); entry != pendingNegotiations_.end()) {
    Negotiated continuation = std::move(entry->second.continuation);
    pendingNegotiations_.erase(entry);
    continuation(failed(400, message));
  }
  if (onConnectError) onConnectError(sessionId, code, message);
}

void VarnoxAccountManager::completeNegotiation(const PendingCloudNegotiation& entry, const CloudConnectOfferAck& ack,
                                               const CloudConnectAnswer& answer) {
  if (!answer.accepted) {
    return entry.continuation(failed(403, answer.reason.value_or("Target computer declined the connection.")));
  }
  entry.continuation(
      Outcome<Result>::success(Result{ack.sessionId, ack.hostEd25519PubB64, answer.candidates, ack.relay}));
}

}  // namespace varnox
