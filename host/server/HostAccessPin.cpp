/*
 * Checks a viewer's PIN against a single stored hash record and slows down repeated guessing.
 * Setting a PIN writes a record with a marker and a fresh salt; verifying also reads records
 * without the marker, which use the older construction. A mismatch may set a lockout, but verify
 * does not look at it, so callers must ask lockoutRemaining first. A match, a newly stored PIN or
 * a clear resets the failure count.
 */
#include "host/server/HostAccessPin.hpp"

#include <chrono>

#include "core/codec/Base64.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "host/server/HostTexts.hpp"
#include "platform/base/Error.hpp"
#include "platform/crypto/Hmac.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox {
namespace {

// Fixed texts of the two constructions; records written under other values
// cannot be verified.
constexpr std::string_view v2Label = "varnox-host-pin-v2-k0";
constexpr std::string_view v1Label = "varnox-host-pin-v1-s0";
constexpr std::string_view v2Prefix = "vxpin";
static_assert(v2Label.size() == 21 && v1Label.size() == 21 && v2Prefix.size() == 5);
// The count is not part of the record, so changing it would make every stored v2 record fail to
// match.
constexpr int v2Rounds = 20'000;
constexpr std::string_view v2Marker = "v2:";
constexpr int firstLockedFailure = 5;

std::chrono::seconds lockoutAfter(int failures) {
  if (failures < firstLockedFailure) return std::chrono::seconds(0);
  // The fifth failure locks for 30 seconds, the sixth for 60, the seventh for 120, and the eighth
  // and later for 240, where the cap on doublings holds it.
  const int doublings = std::min(failures - firstLockedFailure, 3);
  return std::chrono::seconds(30 << doublings);
}

// Salt and hash: the text split once, at its first ':' after any leading
// ones (empty pieces are left out); nothing unless that gives two pieces.
std::optional<std::pair<std::string_view, std::string_view>> saltAndHash(std::string_view text) {
  while (text.starts_with(':')) text.remove_prefix(1);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
  return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

HostAccessPin::HostAccessPin(KeychainStore& keychain, platform::MonotonicClock& clock)
    : keychain_(keychain), clock_(clock) {
  refreshHasPin();
}

void HostAccessPin::refreshHasPin() {
  hasPin_ = keychain_.lookup(keychainAccount).outcome != platform::SecretStore::Read::Outcome::notFound;
}

// The PIN goes into the HMAC key and the salt into the first message; each further round takes the
// previous tag as its message. The loop starts at 1 because the first tag is already round one,
// which makes 20,000 in all.
std::string HostAccessPin::hashV2(std::string_view salt, std::string_view pin) {
  std::string key(v2Label);
  key += pin;
  const platform::HmacSha256 mac(asBytes(key));
  std::string first(v2Prefix);
  first += salt;
  platform::HmacSha256Tag round = mac.compute(asBytes(first));
  for (int i = 1; i < v2Rounds; ++i) round = mac.compute(round);
  return base64Encode(round);
}

std::string HostAccessPin::hashV1(std::string_view salt, std::string_view pin) {
  std::string message(v1Label);
  message += salt;
  // Without the colon, salt "ab" with PIN "c123" would hash the same as salt "a" with PIN "bc123".
  message += ':';
  message += pin;
  return base64Encode(platform::sha256(asBytes(message)));
}

void HostAccessPin::set(std::string_view pin) {
  const std::string_view trimmed = platform::trimWhiteSpace(pin);
  const std::size_t length = platform::graphemeCount(trimmed);
  if (length < 4 || length > 32)
    throw DomainError(std::string(HostTexts::accessPinDomain), 1, std::string(HostTexts::accessPinLength));
  const std::string salt = base64Encode(VarnoxCrypto::randomBytes(16));
  // Base64 has no ':', so the first colon after the marker always ends the salt when verify splits
  // the record.
  const std::string record = std::string(v2Marker) + salt + ":" + hashV2(salt, trimmed);
  if (!keychain_.saveString(record, keychainAccount)) {
    refreshHasPin();
    throw DomainError(std::string(HostTexts::accessPinDomain), 2, std::string(HostTexts::accessPinNotStored));
  }
  // Reached only once the record is stored, so a failed save does not lift a running lockout.
  resetFailures();
  hasPin_ = true;
}

void HostAccessPin::clear() {
  keychain_.deleteItem(keychainAccount);
  resetFailures();
  // Looks again instead of assuming success: if the record is still there, a PIN is still
  // required.
  refreshHasPin();
}

void HostAccessPin::resetFailures() {
  failedAttempts_ = 0;
  lockedUntil_.reset();
}

std::optional<int> HostAccessPin::lockoutRemaining() {
  if (!lockedUntil_) return std::nullopt;
  const auto left = *lockedUntil_ - clock_.now();
  if (left <= platform::MonotonicClock::Duration::zero()) {
    // Only the deadline goes and the count stays, so a wrong PIN after the first 30-second lockout
    // brings one of 60.
    lockedUntil_.reset();
    return std::nullopt;
  }
  // Rounded up, so that 29.2 seconds is given as 30 and the wait told is never too short.
  const auto whole = std::chrono::ceil<std::chrono::seconds>(left);
  return std::max<int>(1, static_cast<int>(whole.count()));
}

bool HostAccessPin::verify(std::string_view pin) {
  const platform::SecretStore::Read stored = keychain_.lookup(keychainAccount);
  if (stored.outcome == platform::SecretStore::Read::Outcome::notFound) return true;
  if (stored.outcome != platform::SecretStore::Read::Outcome::found) return false;
  // A view into the bytes held by stored, as are the salt and hash cut from it; stored has to
  // outlive them.
  const std::string_view text(reinterpret_cast<const char*>(stored.content.data()), stored.content.size());
  if (!platform::isValidUtf8(text)) return false;

  const std::string_view trimmed = platform::trimWhiteSpace(pin);
  const bool current = text.starts_with(v2Marker);
  // The marker is removed before splitting, since its own colon would otherwise make "v2" the
  // salt.
  const auto pieces = saltAndHash(current ? text.substr(v2Marker.size()) : text);
  if (!pieces) return false;
  const std::string computed = current ? hashV2(pieces->first, trimmed) : hashV1(pieces->first, trimmed);
  // Compared in constant time, so the time taken does not tell how much of the hash matched.
  if (VarnoxCrypto::constantTimeEqual(asBytes(computed), asBytes(pieces->second))) {
    resetFailures();
    return true;
  }
  ++failedAttempts_;
  if (failedAttempts_ >= firstLockedFailure) lockedUntil_ = clock_.now() + lockoutAfter(failedAttempts_);
  return false;
}

}  // namespace varnox
