/*
 * Keeps an in-memory map of peers in step with one dictionary in the defaults: the constructor
 * fills the map, lookups read the map alone, and saving or revoking changes the map first and then
 * rewrites the record from it.
 */
#include "host/server/AuthorizedPeers.hpp"

#include <algorithm>

#include "core/codec/Base64.hpp"

namespace varnox {

AuthorizedPeers::AuthorizedPeers(platform::DefaultsStore& defaults) : defaults_(defaults) {
  std::optional<platform::DefaultsStore::Dictionary> stored = defaults_.dictionary(defaultsKey);
  if (!stored) return;
  for (const auto& [clientId, text] : *stored) {
    std::optional<Bytes> raw = base64Decode(text);
    // The copy below runs for the length of the decoded bytes, so this check is what keeps it
    // within the fixed-size key.
    if (!raw || raw->size() != 32) continue;
    platform::Key32 key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    peers_.emplace(clientId, key);
  }
}

std::optional<platform::Key32> AuthorizedPeers::key(const std::string& clientId) const {
  auto found = peers_.find(clientId);
  if (found == peers_.end()) return std::nullopt;
  return found->second;
}

void AuthorizedPeers::save(const std::string& clientId, const platform::Key32& key) {
  peers_.insert_or_assign(clientId, key);
  write();
}

void AuthorizedPeers::revoke(const std::string& clientId) {
  peers_.erase(clientId);
  write();
}

std::vector<std::string> AuthorizedPeers::ids() const {
  std::vector<std::string> out;
  out.reserve(peers_.size());
  for (const auto& [clientId, key] : peers_) out.push_back(clientId);
  return out;
}

void AuthorizedPeers::write() {
  platform::DefaultsStore::Dictionary record;
  // The record starts empty and is filled from the map, so a revoked peer goes simply by not being
  // copied.
  for (const auto& [clientId, key] : peers_) record.emplace(clientId, base64Encode(key));
  defaults_.setDictionary(defaultsKey, record);
}

}  // namespace varnox
