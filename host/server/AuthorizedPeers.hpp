#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/Curve25519.hpp"
#include "platform/store/DefaultsStore.hpp"

namespace varnox {

// The viewers that paired with this host: client identifier to the viewer's
// Ed25519 public key, stored as a dictionary of Base64 texts in the
// defaults. Read once at creation and written whole on every change. A
// stored entry that is not strict Base64 of 32 bytes is dropped alone and
// disappears at the next write. Not thread-safe: its owner guards it.
class AuthorizedPeers {
 public:
  static constexpr std::string_view defaultsKey = "varnox.mac.host.authorized_peers.v1";

  explicit AuthorizedPeers(platform::DefaultsStore& defaults);

  std::optional<platform::Key32> key(const std::string& clientId) const;
  // Adds or replaces one peer.
  void save(const std::string& clientId, const platform::Key32& key);
  // Removes one peer; the record is written also when it was not there.
  void revoke(const std::string& clientId);
  // In ascending text order.
  std::vector<std::string> ids() const;

 private:
  void write();

  platform::DefaultsStore& defaults_;
  std::map<std::string, platform::Key32> peers_;
};

}  // namespace varnox
