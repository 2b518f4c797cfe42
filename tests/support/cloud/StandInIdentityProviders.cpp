/*
 * Answers OAuth requests from in-memory tables, so a sign-in can run without a real provider. A
 * code made by googleAuthorize waits in codes_ with its challenge and user until googleToken
 * redeems it; appleStart has no such step and puts the identity token straight into its redirect.
 * Both ways register the token through issue, and identityOf later turns it back into a provider
 * and user. The public outcome fields are read at the moment of each call and decide which reply
 * goes out.
 */
#include "tests/support/cloud/StandInIdentityProviders.hpp"

#include <vector>

#include <boost/url/parse_query.hpp>
#include <nlohmann/json.hpp>

#include "core/codec/Base64.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/crypto/Sha256.hpp"

namespace varnox::testcloud {
namespace {

using testweb::WebReply;

// The first value of each name; a "+" stays a "+", as the program never sends one for a space.
std::map<std::string, std::string> queryMap(const std::string& query) {
  // An unparsable query gives an empty map, so callers refuse it through their checks for missing
  // values.
  std::map<std::string, std::string> values;
  auto params = boost::urls::parse_query(query);
  if (!params) return values;
  for (auto param : *params) values.emplace(param.key.decode(), param.has_value ? param.value.decode() : "");
  return values;
}

// Keeps the unreserved URL characters and escapes the rest byte by byte: "a b+" becomes
// "a%20b%2B". The bytes are read as unsigned because a negative char would index outside the digit
// table.
std::string encoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0f];
    }
  }
  return out;
}

std::string queryOf(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string query;
  for (const auto& [name, value] : items) query += (query.empty() ? "" : "&") + encoded(name) + "=" + encoded(value);
  return query;
}

WebReply redirect(const std::string& location) {
  WebReply reply{302, "", "text/plain"};
  reply.headers.emplace_back("Location", location);
  return reply;
}

WebReply oauthError(unsigned status, const std::string& error) {
  return WebReply{status, nlohmann::json{{"error", error}}.dump()};
}

// 24 bytes are 192 bits, which base64url writes as 32 characters with no padding.
std::string secret() { return base64UrlEncodeUnpadded(VarnoxCrypto::randomBytes(24)); }

}  // namespace

StandInIdentityProviders::StandInIdentityProviders(std::string googleClientId, std::string googleRedirectUri)
    : googleClientId_(std::move(googleClientId)), googleRedirectUri_(std::move(googleRedirectUri)) {}

// Stores a copy of the user, so changing googleUser or appleUser later leaves issued tokens as
// they were.
std::string StandInIdentityProviders::issue(const std::string& provider, const User& user) {
  std::string token = provider + "-id-" + secret();
  idTokens_[token] = Identity{provider, user};
  return token;
}

WebReply StandInIdentityProviders::googleAuthorize(const std::string& query) {
  std::map<std::string, std::string> items = queryMap(query);
  auto value = [&](const std::string& name) { return items.count(name) ? items[name] : std::string(); };
  // A SHA-256 digest has 256 bits, which unpadded base64url writes as 43 characters, hence the
  // length check on the challenge. The scope is compared as a whole string, order included.
  if (value("client_id") != googleClientId_ || value("redirect_uri") != googleRedirectUri_ ||
      value("response_type") != "code" || value("code_challenge_method") != "S256" ||
      value("code_challenge").size() != 43 || value("state").empty() || value("scope") != "openid email profile") {
    return WebReply{400, "This is not a sign-in request of a known client.", "text/plain"};
  }
  std::string state = value("state");
  std::vector<std::pair<std::string, std::string>> back;
  switch (googleCallback) {
    case GoogleCallback::code:
    case GoogleCallback::wrongState: {
      std::string code = "code-" + secret();
      // The grant holds googleUser as it is now, even if the test changes the user before the code
      // is traded. With a wrong state the code is stored too and stays redeemable, so it is up to
      // the client to notice the state.
      codes_[code] = Grant{value("code_challenge"), value("redirect_uri"), googleUser};
      back = {{"state", googleCallback == GoogleCallback::code ? state : state + "x"}, {"code", code}};
      break;
    }
    case GoogleCallback::denied:
      back = {{"error", "access_denied"}, {"state", state}};
      break;
    case GoogleCallback::noCode:
      back = {{"state", state}};
      break;
  }
  return redirect(value("redirect_uri") + "?" + queryOf(back));
}

WebReply StandInIdentityProviders::googleToken(const std::optional<std::string>& contentType, const std::string& body) {
  ++googleTokenRequests;
  if (contentType != "application/x-www-form-urlencoded") return oauthError(400, "invalid_request");
  std::map<std::string, std::string> form = queryMap(body);
  auto grant = codes_.find(form["code"]);
  // A missing code reads as "", which no entry has, since codes begin with "code-". The end check
  // has to come before the redirect URI is read through grant.
  if (form["grant_type"] != "authorization_code" || form["client_id"] != googleClientId_ || grant == codes_.end() ||
      form["redirect_uri"] != grant->second.redirectUri) {
    return oauthError(400, "invalid_grant");
  }
  // Copied first because erasing invalidates the iterator. Erasing before the verifier check means
  // that a wrong verifier uses the code up, whereas a wrong client or redirect URI above leaves it
  // in place.
  Grant granted = grant->second;
  codes_.erase(grant);
  std::string challenge = base64UrlEncodeUnpadded(platform::sha256(asBytes(form["code_verifier"])));
  if (!VarnoxCrypto::constantTimeEqual(asBytes(challenge), asBytes(granted.challenge))) {
    return oauthError(400, "invalid_grant");
  }
  nlohmann::json reply = {{"access_token", "ya29." + secret()}, {"expires_in", 3599}, {"token_type", "Bearer"}};
  switch (googleIdToken) {
    case GoogleIdToken::issued:
      reply["id_token"] = issue("google", granted.user);
      break;
    case GoogleIdToken::empty:
      reply["id_token"] = "";
      break;
    case GoogleIdToken::null:
      reply["id_token"] = nullptr;
      break;
    case GoogleIdToken::missing:
      break;
  }
  return WebReply{200, reply.dump()};
}

WebReply StandInIdentityProviders::appleStart(const std::string& query) {
  std::map<std::string, std::string> items = queryMap(query);
  const std::string& portText = items["port"];
  int port = 0;
  // A character that is not a digit, or a number already at 100000 or more, gives 100000, which
  // the range check refuses: "80a" goes 8, 80, 100000. The cap also keeps long digit strings from
  // overflowing int.
  for (char c : portText) port = (c >= '0' && c <= '9' && port < 100000) ? port * 10 + (c - '0') : 100000;
  if (portText.empty() || port < 1 || port > 65535 || items["state"].empty()) {
    return WebReply{400, "A start request needs a port and a state.", "text/plain"};
  }
  std::string state = items["state"];
  std::vector<std::pair<std::string, std::string>> back;
  switch (appleCallback) {
    case AppleCallback::signedIn:
    case AppleCallback::wrongState:
      back = {{"state", appleCallback == AppleCallback::signedIn ? state : state + "x"},
              {"id_token", issue("apple", appleUser)},
              {"code", "apple-code-" + secret()}};
      if (appleUser.name) back.emplace_back("name", *appleUser.name);
      break;
    case AppleCallback::error:
      back = {{"state", state}, {"error", "user_cancelled_authorize"}};
      break;
    case AppleCallback::noIdToken:
      back = {{"state", state}, {"code", "apple-code-" + secret()}};
      break;
  }
  return redirect("http://127.0.0.1:" + std::to_string(port) + "/apple/callback?" + queryOf(back));
}

std::optional<StandInIdentityProviders::Identity> StandInIdentityProviders::identityOf(
    const std::string& idToken) const {
  auto entry = idTokens_.find(idToken);
  if (entry == idTokens_.end()) return std::nullopt;
  return entry->second;
}

}  // namespace varnox::testcloud
