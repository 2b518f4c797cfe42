/*
 * Carries one Google sign-in from settings to identity token. The constructor derives the callback
 * scheme, draws the secrets and builds the browser's address; codeFrom then checks the callback
 * against the stored state and yields the code, tokenRequest sends that code with the stored
 * verifier, and idTokenFrom reads the reply. The same object must serve the whole attempt, because
 * another one holds a different state and verifier.
 */
#include "cloud/GoogleOAuthFlow.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "cloud/CloudError.hpp"
#include "cloud/QueryItems.hpp"
#include "core/cloud/VarnoxCloudConfig.hpp"
#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;

// Refuses relative references, and also addresses with a fragment, which the absolute-URI grammar
// does not allow.
std::optional<boost::urls::url> absoluteUrl(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  return boost::urls::url(*parsed);
}

}  // namespace

GoogleOAuthSettings GoogleOAuthSettings::production() {
  GoogleOAuthSettings settings;
  settings.clientId = VarnoxCloudConfig::googleIOSClientID();
  settings.authorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  settings.tokenEndpoint = "https://oauth2.googleapis.com/token";
  settings.redirectSchemePrefix = "com.googleusercontent.apps.";
  return settings;
}

// 32 bytes are 256 bits; at six bits a character that makes 43 characters without padding.
std::string GoogleOAuthFlow::urlSafeSecret() { return base64UrlEncodeUnpadded(VarnoxCrypto::randomBytes(32)); }

// Hashes the verifier's characters as sent, not the 32 bytes they encode, because PKCE has the
// server hash the text it receives.
std::string GoogleOAuthFlow::challengeOf(std::string_view verifier) {
  return base64UrlEncodeUnpadded(platform::sha256(asBytes(verifier)));
}

GoogleOAuthFlow::GoogleOAuthFlow(const GoogleOAuthSettings& settings)
    : clientId_(platform::trimWhiteSpace(settings.clientId)) {
  // Finds the first non-empty piece between dots: "123-abc.apps.example" gives "123-abc", and
  // "..a.b" gives "a". An identifier that is blank or just dots leaves the piece empty and is
  // refused.
  std::string_view rest = clientId_;
  std::string_view firstPiece;
  while (firstPiece.empty() && !rest.empty()) {
    std::size_t dot = rest.find('.');
    firstPiece = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  if (firstPiece.empty()) throw cloudError(400, "Google Sign-In is not configured.");
  callbackScheme_ = settings.redirectSchemePrefix + std::string(firstPiece);
  redirectUri_ = callbackScheme_ + ":/oauth2redirect";
  verifier_ = urlSafeSecret();
  challenge_ = challengeOf(verifier_);
  state_ = urlSafeSecret();

  // The token endpoint is parsed here merely as a check, so that a bad one fails before the
  // browser opens instead of after the user has signed in.
  std::optional<boost::urls::url> authorization = absoluteUrl(settings.authorizationEndpoint);
  if (!authorization || !absoluteUrl(settings.tokenEndpoint))
    throw cloudError(400, "Failed to build Google OAuth URL.");
  authorization->set_encoded_query(formEncoded({{"client_id", clientId_},
                                                {"redirect_uri", redirectUri_},
                                                {"response_type", "code"},
                                                {"scope", "openid email profile"},
                                                {"prompt", "select_account"},
                                                {"state", state_},
                                                {"code_challenge", challenge_},
                                                {"code_challenge_method", "S256"}}));
  authorizationUrl_ = std::string(authorization->buffer());
  tokenUrl_ = settings.tokenEndpoint;
}

std::string GoogleOAuthFlow::codeFrom(std::string_view callbackUrl) const {
  std::optional<std::vector<QueryItem>> items = queryItemsOf(callbackUrl);
  if (!items) throw cloudError(400, "Google sign-in returned an invalid callback URL.");
  // The state is checked before the code or the error is read, so a callback from another attempt
  // can neither supply a code nor put its reason into the message. A state that is missing, has no
  // value or is empty fails in the same way.
  const QueryItem* state = firstQueryItem(*items, "state");
  if (state == nullptr || !state->value || state->value->empty() ||
      !VarnoxCrypto::constantTimeEqual(asBytes(*state->value), asBytes(state_))) {
    throw cloudError(400, "Google sign-in state verification failed. Please try again.");
  }
  const QueryItem* code = firstQueryItem(*items, "code");
  if (code == nullptr || !code->value || code->value->empty()) {
    // With a matching state, "error=access_denied" ends as "Google sign-in failed: access_denied";
    // an error item without a value falls back to the fixed text.
    const QueryItem* error = firstQueryItem(*items, "error");
    std::string reason = error != nullptr && error->value ? *error->value : "missing authorization code";
    throw cloudError(400, "Google sign-in failed: " + reason);
  }
  return *code->value;
}

platform::HttpRequest GoogleOAuthFlow::tokenRequest(const std::string& code) const {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = tokenUrl_;
  request.timeout = 60s;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // The verifier leaves the program here for the first time; the browser's address carried just
  // its hash. The redirect address must equal the one sent there, or the server refuses the
  // exchange.
  request.body = formEncoded({{"client_id", clientId_},
                              {"code", code},
                              {"code_verifier", verifier_},
                              {"grant_type", "authorization_code"},
                              {"redirect_uri", redirectUri_}});
  return request;
}

std::string GoogleOAuthFlow::idTokenFrom(const platform::HttpResponse& reply) {
  if (reply.status < 200 || reply.status > 299) {
    // The reply's body becomes part of a message shown as text, so one that is not valid UTF-8 is
    // replaced by the status.
    std::string reason = platform::isValidUtf8(reply.body) ? reply.body : "HTTP " + std::to_string(reply.status);
    throw cloudError(400, "Google token exchange failed: " + reason);
  }
  std::optional<nlohmann::json> body = parseJsonText(reply.body);
  if (!body || !body->is_object()) throw unreadableReplyError();
  const nlohmann::json* token = LooseJsonReader(*body).find("id_token");
  // A token of another type counts as an unreadable reply, while an absent, null or empty one is
  // reported as not returned. This test must come first, because get_ref below throws the
  // library's own error when the value is not a string.
  if (token != nullptr && !token->is_null() && !token->is_string()) throw unreadableReplyError();
  if (token == nullptr || token->is_null() || token->get_ref<const std::string&>().empty()) {
    throw cloudError(400, "Google did not return an identity token.");
  }
  return token->get<std::string>();
}

}  // namespace varnox
