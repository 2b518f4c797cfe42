/*
 * Keeps accounts, identities and tokens in maps in memory. create, login, refresh, setPassword and
 * signInWithIdentity all end in issueTokens, which stores a new access and refresh token for the
 * account. A later request turns its access token back into a user id through checkAccessToken.
 * The token and identity maps hold user ids, not pointers, so remove has to clear them together
 * with the account.
 */
#include "tests/support/cloud/StandInAccounts.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "core/codec/Base64.hpp"
#include "core/codec/Uuid.hpp"
#include "core/crypto/VarnoxCrypto.hpp"

namespace varnox::testcloud {
namespace {

constexpr int passwordIterations = 20'000;

Bytes passwordHash(const std::string& password, const Bytes& salt) {
  Bytes hash(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        passwordIterations, EVP_sha256(), static_cast<int>(hash.size()), hash.data()) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return hash;
}

std::string newToken() { return base64UrlEncodeUnpadded(VarnoxCrypto::randomBytes(32)); }

std::int64_t unixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string lowered(std::string text) {
  // Only ASCII letters change, whatever the locale; other bytes, such as UTF-8 sequences, pass
  // through.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

StandInAccounts::StandInAccounts(std::chrono::seconds accessTokenLifetime)
    : accessTokenLifetime_(accessTokenLifetime) {}

std::optional<CloudAuthResponse> StandInAccounts::create(const std::string& email, const std::string& password,
                                                         const std::optional<std::string>& name) {
  for (const auto& [id, account] : accounts_) {
    // Addresses compare without case, so "Ann@x" blocks "ann@X", but the account keeps the
    // spelling it was made with.
    if (account.user.email && lowered(*account.user.email) == lowered(email)) return std::nullopt;
  }
  Account account;
  account.user.user_id = "usr-" + Uuid::random().lowerText();
  account.user.email = email;
  account.user.name = name;
  account.user.created_at_ms = unixMillisNow();
  account.user.linked_providers = std::vector<std::string>{"password"};
  account.passwordSalt = VarnoxCrypto::randomBytes(16);
  account.passwordHash = passwordHash(password, account.passwordSalt);
  // The id is copied first because the move below may leave the account's own strings empty.
  std::string id = account.user.user_id;
  auto& stored = accounts_[id] = std::move(account);
  return issueTokens(stored);
}

std::optional<CloudAuthResponse> StandInAccounts::login(const std::string& email, const std::string& password) {
  for (auto& [id, account] : accounts_) {
    if (account.user.email && lowered(*account.user.email) == lowered(email)) {
      // A wrong password and an unknown address give the same empty result.
      if (!passwordMatches(id, password)) return std::nullopt;
      return issueTokens(account);
    }
  }
  return std::nullopt;
}

std::optional<CloudAuthResponse> StandInAccounts::refresh(const std::string& refreshToken) {
  auto entry = refreshTokens_.find(refreshToken);
  if (entry == refreshTokens_.end()) return std::nullopt;
  // The id is copied out before the erase destroys the entry. The token is spent even if the
  // account turns out to be gone.
  std::string userId = entry->second;
  refreshTokens_.erase(entry);
  const Account* account = find(userId);
  if (account == nullptr) return std::nullopt;
  return issueTokens(*account);
}

void StandInAccounts::revokeRefreshToken(const std::string& refreshToken) { refreshTokens_.erase(refreshToken); }

bool StandInAccounts::passwordMatches(const std::string& userId, const std::string& password) const {
  const Account* account = find(userId);
  // An account made through an identity provider has no hash until setPassword, so no password
  // fits it, not even an empty one.
  if (account == nullptr || account->passwordHash.empty()) return false;
  return VarnoxCrypto::constantTimeEqual(passwordHash(password, account->passwordSalt), account->passwordHash);
}

bool StandInAccounts::hasPassword(const std::string& userId) const {
  const Account* account = find(userId);
  return account != nullptr && !account->passwordHash.empty();
}

CloudAuthResponse StandInAccounts::setPassword(const std::string& userId, const std::string& password) {
  // at() throws std::out_of_range for an unknown id, so the caller must have checked the account.
  Account& account = accounts_.at(userId);
  account.passwordSalt = VarnoxCrypto::randomBytes(16);
  account.passwordHash = passwordHash(password, account.passwordSalt);
  return issueTokens(account);
}

CloudAuthResponse StandInAccounts::signInWithIdentity(const std::string& provider, const std::string& subject,
                                                      const std::optional<std::string>& email,
                                                      const std::optional<std::string>& name) {
  auto linked = identities_.find({provider, subject});
  if (linked != identities_.end()) {
    // A known identity signs in to its account, and the e-mail and name given now are ignored.
    if (const Account* account = find(linked->second)) return issueTokens(*account);
  }
  Account account;
  account.user.user_id = "usr-" + Uuid::random().lowerText();
  account.user.email = email;
  account.user.name = name;
  account.user.created_at_ms = unixMillisNow();
  account.user.linked_providers = std::vector<std::string>{provider};
  std::string id = account.user.user_id;
  identities_[{provider, subject}] = id;
  auto& stored = accounts_[id] = std::move(account);
  return issueTokens(stored);
}

bool StandInAccounts::linkIdentity(const std::string& userId, const std::string& provider, const std::string& subject) {
  Account* account = find(userId);
  if (account == nullptr) return false;
  auto linked = identities_.find({provider, subject});
  // Linking again to the same account succeeds, and the provider is not listed a second time.
  if (linked != identities_.end() && linked->second != userId) return false;
  identities_[{provider, subject}] = userId;
  std::vector<std::string> providers = account->user.linked_providers.value_or(std::vector<std::string>{});
  if (std::find(providers.begin(), providers.end(), provider) == providers.end()) providers.push_back(provider);
  account->user.linked_providers = std::move(providers);
  return true;
}

// Everything that names the id goes too, so the account's tokens become unknown rather than
// expired.
void StandInAccounts::remove(const std::string& userId) {
  accounts_.erase(userId);
  std::erase_if(identities_, [&](const auto& entry) { return entry.second == userId; });
  std::erase_if(accessTokens_, [&](const auto& entry) { return entry.second.userId == userId; });
  std::erase_if(refreshTokens_, [&](const auto& entry) { return entry.second == userId; });
}

// Writes userId only for a valid token; in every other case it stays as it was.
StandInAccounts::TokenCheck StandInAccounts::checkAccessToken(const std::string& token, std::string& userId) const {
  if (token.empty()) return TokenCheck::missing;
  auto entry = accessTokens_.find(token);
  if (entry == accessTokens_.end() || find(entry->second.userId) == nullptr) return TokenCheck::unknown;
  // The end is exclusive: a token is expired at the very moment of expires. expireAccessTokens
  // relies on this.
  if (Clock::now() >= entry->second.expires) return TokenCheck::expired;
  userId = entry->second.userId;
  return TokenCheck::valid;
}

void StandInAccounts::expireAccessTokens() {
  Clock::time_point now = Clock::now();
  // min() leaves tokens that ran out earlier alone. Refresh tokens are untouched, so a client can
  // still renew.
  for (auto& [token, grant] : accessTokens_) grant.expires = std::min(grant.expires, now);
}

StandInAccounts::Account* StandInAccounts::find(const std::string& userId) {
  // The pointer stays good while other accounts come and go, since std::map does not move its
  // nodes; only removing this account ends it.
  auto entry = accounts_.find(userId);
  return entry == accounts_.end() ? nullptr : &entry->second;
}

const StandInAccounts::Account* StandInAccounts::find(const std::string& userId) const {
  auto entry = accounts_.find(userId);
  return entry == accounts_.end() ? nullptr : &entry->second;
}

const StandInAccounts::Account* StandInAccounts::ownerOf(const std::string& deviceId) const {
  for (const auto& [id, account] : accounts_) {
    for (const CloudDevice& device : account.devices)
      if (device.device_id == deviceId) return &account;
  }
  return nullptr;
}

CloudAuthResponse StandInAccounts::issueTokens(const Account& account) {
  CloudAuthResponse response;
  response.user = account.user;
  response.access_token = newToken();
  response.refresh_token = newToken();
  // The client gets the expiry in wall-clock milliseconds, a 60 s lifetime being now + 60000,
  // while the check uses the steady clock and so ignores clock changes.
  response.access_expires_at_ms =
      unixMillisNow() + std::chrono::duration_cast<std::chrono::milliseconds>(accessTokenLifetime_).count();
  accessTokens_[response.access_token] = AccessGrant{account.user.user_id, Clock::now() + accessTokenLifetime_};
  refreshTokens_[response.refresh_token] = account.user.user_id;
  return response;
}

}  // namespace varnox::testcloud
