#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/CloudAuthResponse.hpp"
#include "core/cloud/CloudDevice.hpp"
#include "core/cloud/CloudUser.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox::testcloud {

// The stand-in cloud's accounts, tokens and device registrations. Passwords
// are kept as salted PBKDF2 hashes; tokens are random, access tokens expire
// (or are expired by the test) and refresh tokens rotate on every use. Not
// thread-safe: its owner serialises the calls.
class StandInAccounts {
 public:
  using Clock = std::chrono::steady_clock;

  struct Account {
    CloudUser user;
    Bytes passwordSalt;
    Bytes passwordHash;
    // In registration order.
    std::vector<CloudDevice> devices;
  };

  enum class TokenCheck { valid, missing, expired, unknown };

  explicit StandInAccounts(std::chrono::seconds accessTokenLifetime);

  // Nothing when the e-mail address already has an account.
  std::optional<CloudAuthResponse> create(const std::string& email, const std::string& password,
                                          const std::optional<std::string>& name);
  std::optional<CloudAuthResponse> login(const std::string& email, const std::string& password);
  // The old refresh token is used up; nothing when it is unknown.
  std::optional<CloudAuthResponse> refresh(const std::string& refreshToken);
  void revokeRefreshToken(const std::string& refreshToken);
  bool passwordMatches(const std::string& userId, const std::string& password) const;
  bool hasPassword(const std::string& userId) const;
  // A fresh token pair, as a password change gives.
  CloudAuthResponse setPassword(const std::string& userId, const std::string& password);
  void remove(const std::string& userId);

  // An identity provider's user ("google", "apple") by its subject.
  // Signing in with one that no account has linked makes an account for it.
  CloudAuthResponse signInWithIdentity(const std::string& provider, const std::string& subject,
                                       const std::optional<std::string>& email, const std::optional<std::string>& name);
  // False when the identity is linked to another account already.
  bool linkIdentity(const std::string& userId, const std::string& provider, const std::string& subject);

  // The account a bearer token belongs to.
  TokenCheck checkAccessToken(const std::string& token, std::string& userId) const;
  void expireAccessTokens();

  Account* find(const std::string& userId);
  const Account* find(const std::string& userId) const;
  // The account that registered a device, if any.
  const Account* ownerOf(const std::string& deviceId) const;

 private:
  CloudAuthResponse issueTokens(const Account& account);

  std::chrono::seconds accessTokenLifetime_;
  std::map<std::string, Account> accounts_;
  struct AccessGrant {
    std::string userId;
    Clock::time_point expires;
  };
  std::map<std::string, AccessGrant> accessTokens_;
  std::map<std::string, std::string> refreshTokens_;
  // (provider, subject) to the account it is linked to.
  std::map<std::pair<std::string, std::string>, std::string> identities_;
};

}  // namespace varnox::testcloud
