#pragma once

#include <map>
#include <optional>
#include <string>

#include "tests/support/cloud/web/TestWebServer.hpp"

namespace varnox::testcloud {

// Google's two OAuth endpoints and the cloud's Apple start page as the
// program meets them, with the browser's user and the outcome chosen by the
// test. Identity tokens issued here are what "/v1/auth/oauth" and
// "/v1/auth/link-oauth" accept. Not thread-safe: its owner serialises calls.
class StandInIdentityProviders {
 public:
  struct User {
    std::string subject;
    std::optional<std::string> email;
    std::optional<std::string> name;
  };
  struct Identity {
    std::string provider;
    User user;
  };

  // What Google's page sends the browser back with.
  enum class GoogleCallback { code, denied, wrongState, noCode };
  // What the token endpoint's reply holds as "id_token".
  enum class GoogleIdToken { issued, missing, empty, null };
  // What the Apple start page sends the browser to the listener with.
  enum class AppleCallback { signedIn, error, wrongState, noIdToken };

  // The installed client Google knows, and the one redirect it accepts for it.
  StandInIdentityProviders(std::string googleClientId, std::string googleRedirectUri);

  // GET "/o/oauth2/v2/auth": a redirect to the client's redirect URI, or 400
  // for a request that is not a PKCE request of the known client.
  testweb::WebReply googleAuthorize(const std::string& query);
  // POST "/token": trades a code for tokens when the form names the client,
  // the code's redirect URI and a verifier whose S256 challenge the code was
  // asked with; each code works once.
  testweb::WebReply googleToken(const std::optional<std::string>& contentType, const std::string& body);
  // GET "/v1/auth/apple/start": a redirect to the loopback port it names.
  testweb::WebReply appleStart(const std::string& query);

  // The identity behind a token issued here.
  std::optional<Identity> identityOf(const std::string& idToken) const;

  User googleUser{"google-subject-1", "ada@gmail.example", "Ada G"};
  User appleUser{"apple-subject-1", "ada@icloud.example", "Ada A"};
  GoogleCallback googleCallback = GoogleCallback::code;
  GoogleIdToken googleIdToken = GoogleIdToken::issued;
  AppleCallback appleCallback = AppleCallback::signedIn;
  // Token requests that reached the endpoint, good or bad.
  int googleTokenRequests = 0;

 private:
  struct Grant {
    std::string challenge;
    std::string redirectUri;
    User user;
  };

  std::string issue(const std::string& provider, const User& user);

  std::string googleClientId_;
  std::string googleRedirectUri_;
  std::map<std::string, Grant> codes_;
  std::map<std::string, Identity> idTokens_;
};

}  // namespace varnox::testcloud
