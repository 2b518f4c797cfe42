#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/ClientIdentity.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/store/SecretStore.hpp"

namespace varnox {

// Small secrets of this program: the device identity, the cloud account's
// tokens and user, the host access-PIN hash. Each item is (service, account)
// in the secret store. Nothing here throws or logs; failures become none or false.
class KeychainStore {
 public:
  // The application's reverse-domain identifier followed by ".identity".
  static constexpr std::string_view defaultService = "app.varnox.identity";
  static constexpr std::string_view keyAccount = "client_ed25519_private_key";
  static constexpr std::string_view idAccount = "client_uuid";

  explicit KeychainStore(std::shared_ptr<platform::SecretStore> secrets,
                         std::string service = std::string(defaultService));

  // The process-wide store on the private files under the user's data folder.
  static KeychainStore& shared();

  const std::string& service() const { return service_; }

  // Reads the identity and makes each part that is missing or damaged,
  // storing what it makes. A part that cannot be read (as opposed to one that
  // is missing) is never replaced: a new one is kept in memory and serves for
  // the rest of the run, and the stored one is read again by the next run. A
  // part made here that could not be stored also serves the whole run, and is
  // stored as soon as the store takes it. The two parts are examined and made
  // independently. Never fails.
  ClientIdentity loadOrCreateClientIdentity();

  // Tells a missing item from one that could not be read, for callers that
  // must fail closed.
  platform::SecretStore::Read lookup(std::string_view account) const;
  // The item's bytes; none when it is missing or cannot be read.
  std::optional<Bytes> loadData(std::string_view account) const;
  // Replaces the item at once; true when it was stored.
  bool saveData(ByteView bytes, std::string_view account);
  // None also when the bytes are not valid UTF-8.
  std::optional<std::string> loadString(std::string_view account) const;
  bool saveString(std::string_view text, std::string_view account) { return saveData(asBytes(text), account); }
  // Removes the item if there is one.
  void deleteItem(std::string_view account);

 private:
  // A part of the identity that this run keeps in memory because the store
  // does not hold it.
  struct HeldPart {
    std::optional<Bytes> value;
    // Made because the item was missing or damaged, but not yet stored.
    bool unsaved = false;
  };

  Bytes loadOrCreatePart(std::string_view account, bool (*isValid)(const Bytes&), Bytes (*make)(), HeldPart& held);

  std::shared_ptr<platform::SecretStore> secrets_;
  std::string service_;

  std::mutex identityMutex_;
  HeldPart heldClientId_;
  HeldPart heldSeed_;
};

}  // namespace varnox
