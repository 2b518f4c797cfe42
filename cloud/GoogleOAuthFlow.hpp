#pragma once

#include <string>
#include <string_view>

#include "platform/http/HttpClient.hpp"

namespace varnox {

// Google's side of the sign-in, built into the program.
struct GoogleOAuthSettings {
  // The OAuth client identifier of an installed application.
  std::string clientId;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
  // Ends with a dot; the first piece of the client identifier follows it.
  std::string redirectSchemePrefix;

  static GoogleOAuthSettings production();
};

// One attempt of the authorisation-code flow with PKCE (S256), without a
// client secret: everything it makes lives only as long as the attempt.
class GoogleOAuthFlow {
 public:
  // Checks the settings and draws the verifier and the state. Throws the
  // "VarnoxCloud" 400 errors of a missing client identifier and of
  // addresses that cannot be formed.
  explicit GoogleOAuthFlow(const GoogleOAuthSettings& settings);

  const std::string& clientId() const { return clientId_; }
  const std::string& callbackScheme() const { return callbackScheme_; }
  const std::string& redirectUri() const { return redirectUri_; }
  const std::string& codeVerifier() const { return verifier_; }
  const std::string& codeChallenge() const { return challenge_; }
  const std::string& state() const { return state_; }
  // The authorisation endpoint with its eight query items.
  const std::string& authorizationUrl() const { return authorizationUrl_; }

  // The authorisation code of the browser's callback. Throws when the
  // address does not parse, its state is not this attempt's, or it carries
  // no code. Any text is safe to pass.
  std::string codeFrom(std::string_view callbackUrl) const;
  // The form POST that trades the code for tokens.
  platform::HttpRequest tokenRequest(const std::string& code) const;
  // The identity token of the token endpoint's reply. Throws for a refused
  // exchange, a reply that does not decode, or one without a token.
  static std::string idTokenFrom(const platform::HttpResponse& reply);

  // 43 characters of the URL-safe alphabet: a verifier, a state.
  static std::string urlSafeSecret();
  // The challenge of a verifier: its SHA-256, encoded the same way.
  static std::string challengeOf(std::string_view verifier);

 private:
  std::string clientId_;
  std::string callbackScheme_;
  std::string redirectUri_;
  std::string verifier_;
  std::string challenge_;
  std::string state_;
  std::string authorizationUrl_;
  std::string tokenUrl_;
};

}  // namespace varnox
