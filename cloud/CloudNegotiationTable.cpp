/*
 * Pairs the cloud's acknowledgement with the host's answer for each session, in whichever order
 * they arrive. The first of the two is stored in the entry; the second finds it there, takes the
 * entry out and completes the caller. Failure and time-out leave through the same removal, so
 * whatever comes later for that session finds nothing.
 */
#include "cloud/CloudNegotiationTable.hpp"

#include "cloud/CloudError.hpp"

namespace varnox {
namespace {

using platform::Outcome;

Outcome<CloudNegotiationResult> failure(int code, const std::string& message) {
  return Outcome<CloudNegotiationResult>::failure(std::make_exception_ptr(cloudError(code, message)));
}

}  // namespace

// Must run before a reply for the session can arrive, because replies without an entry are
// dropped.
void CloudNegotiationTable::add(const std::string& sessionId, Continuation continuation) {
  entries_[sessionId] = Entry{std::nullopt, std::nullopt, std::move(continuation)};
}

CloudNegotiationTable::Continuation CloudNegotiationTable::take(std::map<std::string, Entry>::iterator entry) {
  // The caller is moved out before the erase destroys the entry. As the entry is gone before the
  // continuation runs, the continuation may itself change the table.
  Continuation continuation = std::move(entry->second.continuation);
  entries_.erase(entry);
  return continuation;
}

void CloudNegotiationTable::acknowledged(const CloudConnectOfferAck& ack) {
  auto entry = entries_.find(ack.sessionId);
  if (entry == entries_.end()) return;
  entry->second.offerAck = ack;
  if (!entry->second.answer) return;
  // Copied because take destroys the entry, and the stored answer with it, before complete reads
  // it.
  CloudConnectAnswer answer = *entry->second.answer;
  complete(take(entry), ack, answer);
}

void CloudNegotiationTable::answered(const CloudConnectAnswer& answer) {
  auto entry = entries_.find(answer.sessionId);
  if (entry == entries_.end()) return;
  entry->second.answer = answer;
  if (!entry->second.offerAck) return;
  CloudConnectOfferAck ack = *entry->second.offerAck;
  complete(take(entry), ack, answer);
}

void CloudNegotiationTable::failed(const std::string& sessionId, const std::string& message) {
  auto entry = entries_.find(sessionId);
  if (entry != entries_.end()) take(entry)(failure(400, message));
}

void CloudNegotiationTable::timedOut(const std::string& sessionId) {
  auto entry = entries_.find(sessionId);
  if (entry != entries_.end()) take(entry)(failure(408, "Timed out waiting for target computer to respond."));
}

void CloudNegotiationTable::complete(const Continuation& continuation, const CloudConnectOfferAck& ack,
                                     const CloudConnectAnswer& answer) {
  if (!answer.accepted) {
    return continuation(failure(403, answer.reason.value_or("Target computer declined the connection.")));
  }
  // The acknowledgement supplies the host's key and the relay grant, the answer just the
  // candidates.
  continuation(Outcome<CloudNegotiationResult>::success(
      CloudNegotiationResult{ack.sessionId, ack.hostEd25519PubB64, answer.candidates, ack.relay}));
}

}  // namespace varnox
