#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/CloudConnectAnswer.hpp"
#include "core/cloud/CloudConnectOfferAck.hpp"
#include "core/cloud/CloudTransportCandidate.hpp"
#include "core/cloud/RelayGrant.hpp"
#include "platform/dispatch/BlockingTask.hpp"

namespace varnox {

// What a negotiated cloud session hands the viewer's link establishment.
struct CloudNegotiationResult {
  std::string sessionId;
  // The target's Ed25519 key as the cloud has it, standard Base64.
  std::string hostEd25519PubB64;
  // The host's candidates in the order it answered them (maybe none).
  std::vector<CloudTransportCandidate> peerCandidates;
  std::optional<RelayGrant> relay;

  bool operator==(const CloudNegotiationResult&) const = default;
};

// The negotiations that wait for the cloud's acknowledgement and the host's
// answer, by session identifier. An entry exists exactly while its caller
// waits; every way out removes it before completing the caller, so each
// caller completes exactly once. Replies for sessions without an entry change
// nothing. Used on one thread.
class CloudNegotiationTable {
 public:
  using Continuation = std::function<void(platform::Outcome<CloudNegotiationResult>)>;

  void add(const std::string& sessionId, Continuation continuation);

  // The second of the acknowledgement and the answer completes the entry:
  // with the result when the answer accepts, else with the 403 error (the
  // answer's reason, or "Target computer declined the connection.").
  void acknowledged(const CloudConnectOfferAck& ack);
  void answered(const CloudConnectAnswer& answer);
  // The cloud's failure: the 400 error with its message.
  void failed(const std::string& sessionId, const std::string& message);
  // The 408 error.
  void timedOut(const std::string& sessionId);

  bool waiting(const std::string& sessionId) const { return entries_.count(sessionId) != 0; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::optional<CloudConnectOfferAck> offerAck;
    std::optional<CloudConnectAnswer> answer;
    Continuation continuation;
  };

  // Removes the entry and hands back its caller.
  Continuation take(std::map<std::string, Entry>::iterator entry);
  static void complete(const Continuation& continuation, const CloudConnectOfferAck& ack,
                       const CloudConnectAnswer& answer);

  std::map<std::string, Entry> entries_;
};

}  // namespace varnox
