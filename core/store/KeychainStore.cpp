/*
 * Reads and writes secrets under one service name, and builds the device identity from two of
 * them, the client id and the signing seed. Each part goes through the same load-or-create step,
 * which prefers a valid stored item and otherwise makes one. Parts that the store did not take
 * stay in memory under a mutex, so that repeated calls in one run agree on the identity.
 */
#include "core/store/KeychainStore.hpp"

#include "core/codec/Uuid.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox {
namespace {

using Outcome = platform::SecretStore::Read::Outcome;

std::optional<std::string> utf8Text(const Bytes& bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (!platform::isValidUtf8(text)) return std::nullopt;
  return text;
}

// Non-empty UTF-8 is enough; the UUID form is not checked, so a stored id of another form is kept
// rather than replaced.
bool isValidClientId(const Bytes& bytes) { return !bytes.empty() && utf8Text(bytes).has_value(); }

Bytes makeClientId() {
  std::string text = Uuid::random().lowerText();
  return Bytes(text.begin(), text.end());
}

// Any 32 bytes are an Ed25519 seed; the platform has the last word.
bool isValidSeed(const Bytes& bytes) {
  if (bytes.size() != platform::Key32().size()) return false;
  try {
    platform::Ed25519PrivateKey::fromSeed(bytes);
    return true;
  } catch (const platform::PlatformCryptoError&) {
    return false;
  }
}

Bytes makeSeed() {
  platform::Key32 seed = platform::Ed25519PrivateKey::generate().seed();
  return Bytes(seed.begin(), seed.end());
}

}  // namespace

KeychainStore::KeychainStore(std::shared_ptr<platform::SecretStore> secrets, std::string service)
    : secrets_(std::move(secrets)), service_(std::move(service)) {}

KeychainStore& KeychainStore::shared() {
  static KeychainStore store(std::make_shared<platform::FileSecretStore>(platform::FileSecretStore::defaultRoot()));
  return store;
}

platform::SecretStore::Read KeychainStore::lookup(std::string_view account) const {
  return secrets_->read(service_, account);
}

std::optional<Bytes> KeychainStore::loadData(std::string_view account) const {
  platform::SecretStore::Read item = lookup(account);
  if (item.outcome != Outcome::found) return std::nullopt;
  // Missing and unreadable both end as none here; lookup keeps them apart.
  return std::move(item.content);
}

bool KeychainStore::saveData(ByteView bytes, std::string_view account) {
  return secrets_->replace(service_, account, bytes);
}

std::optional<std::string> KeychainStore::loadString(std::string_view account) const {
  std::optional<Bytes> bytes = loadData(account);
  if (!bytes) return std::nullopt;
  return utf8Text(*bytes);
}

void KeychainStore::deleteItem(std::string_view account) { secrets_->remove(service_, account); }

ClientIdentity KeychainStore::loadOrCreateClientIdentity() {
  // Held across both parts: two first callers could otherwise each make an identity, and one would
  // return a part that the other had overwritten. It also guards the held parts.
  std::lock_guard lock(identityMutex_);
  Bytes clientId = loadOrCreatePart(idAccount, isValidClientId, makeClientId, heldClientId_);
  Bytes seed = loadOrCreatePart(keyAccount, isValidSeed, makeSeed, heldSeed_);
  // The seed has either passed isValidSeed or come from a generated key, so it can be turned into
  // a key again.
  return ClientIdentity{std::string(clientId.begin(), clientId.end()), platform::Ed25519PrivateKey::fromSeed(seed)};
}

// Returns one part, from memory if held, else from the store, else newly made. For example, if the
// first save fails, the part is held as unsaved; the second call finds the item still missing,
// saves the same bytes and clears the hold; the third reads them from the store.
Bytes KeychainStore::loadOrCreatePart(std::string_view account, bool (*isValid)(const Bytes&), Bytes (*make)(),
                                      HeldPart& held) {
  if (held.value) {
    if (held.unsaved) {
      platform::SecretStore::Read item = lookup(account);
      // The store is read again before the retry because a valid item may have appeared since, and
      // it must not be overwritten. A failed read does not count as missing either; in both cases
      // the held part goes on serving this run.
      bool stillMissing =
          item.outcome == Outcome::notFound || (item.outcome == Outcome::found && !isValid(item.content));
      if (stillMissing && saveData(*held.value, account)) {
        // Moved out first, because resetting held destroys its value.
        Bytes stored = std::move(*held.value);
        held = {};
        return stored;
      }
    }
    return *held.value;
  }
  platform::SecretStore::Read item = lookup(account);
  if (item.outcome == Outcome::found && isValid(item.content)) return std::move(item.content);
  Bytes made = make();
  // An item that could not be read may still hold the real identity, which
  // the next run will read: it is never overwritten.
  if (item.outcome == Outcome::failed)
    held = {made, false};
  else if (!saveData(made, account))
    held = {made, true};
  // After a successful save nothing is held, so the next call reads the part from the store.
  return made;
}

}  // namespace varnox
