/*
 * Drives Google sign-in and linking from the account manager through a fake browser, the identity
 * provider's pages and the token exchange to the cloud. The browser follows the provider's
 * redirect and returns the callback address as an instance message on the main thread. The manager
 * then checks the state, trades the code for an identity token and passes that token to the cloud.
 * Tests bend one step of this path at a time and check the message, the requests made and that the
 * account is left neither busy nor signed in.
 */
#include <gtest/gtest.h>

#include "cloud/GoogleOAuthFlow.hpp"
#include "cloud/QueryItems.hpp"
#include "tests/cloud/CloudTestFixture.hpp"

namespace varnox::test {
namespace {

using Providers = testcloud::StandInIdentityProviders;

// Success gives an empty text, so an unexpected success fails a comparison with an expected
// message instead of rethrowing null.
std::string messageOf(const std::exception_ptr& failure) { return failure ? failureMessage(failure) : ""; }

class GoogleSignInTest : public CloudTest {
 protected:
  // Managers built here share one keychain, so a sign-up into "desk" before this call is found by
  // the manager.
  std::shared_ptr<VarnoxAccountManager> manager(
      const std::function<void(VarnoxAccountManager::Environment&)>& adjust = {}) {
    return makeManager(keychainNamed("desk"), adjust);
  }

  // Runs one operation to its end; the failure, or null.
  std::exception_ptr run(const std::function<void(VarnoxAccountManager::Finished)>& operation) {
    // The outer optional tells an operation still running from one that finished with a null
    // failure, which is success. If the wait runs out, the check below has already failed the test
    // and null is returned.
    std::optional<std::exception_ptr> failure;
    main.post([&] { operation([&](std::exception_ptr outcome) { failure = outcome; }); });
    EXPECT_TRUE(runUntil([&] { return failure.has_value(); }));
    return failure.value_or(nullptr);
  }

  std::exception_ptr signIn(VarnoxAccountManager& account) {
    return run([&](auto finished) { account.signInWithGoogle(finished); });
  }

  static std::vector<std::string> namesIn(const std::string& encoded) {
    std::vector<std::string> names;
    // The made-up prefix turns a bare query or form body into an address that the parser accepts,
    // so both can be checked the same way.
    auto items = queryItemsOf("x:/?" + encoded);
    for (const QueryItem& item : items.value()) names.push_back(item.name);
    return names;
  }
};

TEST_F(GoogleSignInTest, TheBrowsersCallbackAndTheTokenExchangeSignIn) {
  auto account = manager();
  std::vector<bool> busy;
  platform::ObservationToken watching;
  // The token must live as long as changes are to be recorded. It is declared after the vector and
  // so released before it, which keeps the callback from writing to a vector that is gone.
  onMain([&] { watching = account->isBusy.observe([&](const bool& value) { busy.push_back(value); }); });

  EXPECT_EQ(signIn(*account), nullptr);
  EXPECT_TRUE(account->isSignedIn());
  EXPECT_EQ(account->user.get()->email, std::optional<std::string>("ada@gmail.example"));
  EXPECT_EQ(account->user.get()->linked_providers, std::optional<std::vector<std::string>>({"google"}));
  EXPECT_TRUE(runUntil([&] { return account->wsConnected.get(); }));
  // Observation reports changes only: the idle value from before the sign-in is not in the list.
  // One rise and one fall also show that busy does not flicker between the steps.
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  // The scheme is the client id with its dotted parts in reverse order:
  // 1234-standin.apps.googleusercontent.com gives com.googleusercontent.apps.1234-standin.
  EXPECT_EQ(registeredSchemes, std::vector<std::string>{"com.googleusercontent.apps.1234-standin"});

  // The page the browser was shown asked for exactly these, in this order.
  auto authorize = lastRequest("/o/oauth2/v2/auth");
  ASSERT_TRUE(authorize.has_value());
  EXPECT_EQ(namesIn(authorize->query),
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "prompt", "state",
                                      "code_challenge", "code_challenge_method"}));
  // Spaces must go out as %20 and not as a plus sign. The redirect address has a single slash
  // after its scheme, encoded below as %3A%2F.
  EXPECT_NE(authorize->query.find("scope=openid%20email%20profile"), std::string::npos);
  EXPECT_NE(authorize->query.find("redirect_uri=com.googleusercontent.apps.1234-standin%3A%2Foauth2redirect"),
            std::string::npos);
  auto token = lastRequest("/token");
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(namesIn(token->body),
            (std::vector<std::string>{"client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
  // An installed program cannot keep a secret. The code_verifier, matched against the
  // code_challenge sent earlier, ties the exchange to this attempt instead.
  EXPECT_EQ(token->body.find("client_secret"), std::string::npos);
  auto signedIn = lastRequest("/v1/auth/oauth");
  ASSERT_TRUE(signedIn.has_value());
  // Nobody is signed in yet, so the request carries no bearer token; the identity token in the
  // body is the proof.
  EXPECT_FALSE(signedIn->bearer.has_value());
  nlohmann::json body = nlohmann::json::parse(signedIn->body);
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(body["provider"], "google");
  EXPECT_TRUE(body["id_token"].get<std::string>().starts_with("google-id-"));
}

TEST_F(GoogleSignInTest, EveryRefusalOnTheWayFailsWithItsMessageAndSignsNobodyIn) {
  // The provider function changes how the identity provider behaves, while cloudSide, which may be
  // empty, makes a route fail. tokenRequested tells whether the attempt gets as far as the
  // exchange.
  struct Case {
    const char* name;
    std::function<void(Providers&)> provider;
    std::function<void()> cloudSide;
    std::string message;
    bool tokenRequested;
  };
  // The first three cases end at the callback, so no code may be exchanged. A refused exchange
  // quotes the reply's body if it is text; the bytes ff and fe are not valid UTF-8, so that case
  // names the status 503 instead.
  std::vector<Case> cases = {
      {"a callback with another state",
       [](Providers& p) { p.googleCallback = Providers::GoogleCallback::wrongState; },
       {},
       "Google sign-in state verification failed. Please try again.",
       false},
      {"the user denied access",
       [](Providers& p) { p.googleCallback = Providers::GoogleCallback::denied; },
       {},
       "Google sign-in failed: access_denied",
       false},
      {"a callback without a code",
       [](Providers& p) { p.googleCallback = Providers::GoogleCallback::noCode; },
       {},
       "Google sign-in failed: missing authorization code",
       false},
      {"a token reply without a token",
       [](Providers& p) { p.googleIdToken = Providers::GoogleIdToken::missing; },
       {},
       "Google did not return an identity token.",
       true},
      {"an empty token",
       [](Providers& p) { p.googleIdToken = Providers::GoogleIdToken::empty; },
       {},
       "Google did not return an identity token.",
       true},
      {"a null token",
       [](Providers& p) { p.googleIdToken = Providers::GoogleIdToken::null; },
       {},
       "Google did not return an identity token.",
       true},
      {"a refused exchange with a JSON body", [](Providers&) {},
       [&] { cloud.failRoute("POST", "/token", 400, "", 1, R"({"error":"invalid_grant"})"); },
       R"(Google token exchange failed: {"error":"invalid_grant"})", true},
      {"an exchange answered with bytes that are no text", [](Providers&) {},
       [&] { cloud.failRoute("POST", "/token", 503, "", 1, std::string("\xff\xfe busy", 7)); },
       "Google token exchange failed: HTTP 503", true},
      {"a token the cloud does not take", [](Providers&) {},
       [&] { cloud.failRoute("POST", "/v1/auth/oauth", 401, "Invalid identity token.", 1); }, "Invalid identity token.",
       true},
  };
  // One manager serves all the cases, so each later one also shows that a failed attempt does not
  // block the next.
  auto account = manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The provider is put back to its good behaviour before the case changes it, or the settings
    // of earlier cases would add up.
    cloud.changeIdentityProviders([&](Providers& p) {
      p.googleCallback = Providers::GoogleCallback::code;
      p.googleIdToken = Providers::GoogleIdToken::issued;
      c.provider(p);
    });
    // A forced failure must be used up by its own case: the last case needs the exchange to work
    // again after the 503.
    if (c.cloudSide) c.cloudSide();
    int tokenRequests = cloud.requestCount("POST", "/token");
    EXPECT_EQ(messageOf(signIn(*account)), c.message);
    // The cloud's counts run on across the cases, so only the growth during this attempt matters.
    EXPECT_EQ(cloud.requestCount("POST", "/token") > tokenRequests, c.tokenRequested);
    EXPECT_FALSE(account->isSignedIn());
    EXPECT_FALSE(account->isBusy.get());
    // The failure goes to the caller's completion alone and is not also published as the account's
    // last error.
    EXPECT_EQ(account->lastError.get(), std::nullopt);
  }
}

TEST_F(GoogleSignInTest, TheUsersCancelEndsTheWaitSilentlyAndForgedCallbacksSignNobodyIn) {
  auto account = manager();
  // The browser records the address but loads nothing, so no callback arrives by itself and the
  // attempt stays open until the test acts.
  browser->follows = false;

  // A second start's message of another scheme is not this sign-in's.
  std::optional<std::exception_ptr> failure;
  main.post([&] { account->signInWithGoogle([&](std::exception_ptr outcome) { failure = outcome; }); });
  // Waiting for the opened address makes sure that the session is listening before messages are
  // given to it.
  ASSERT_TRUE(runUntil([&] { return browser->opened().size() == 1; }));
  onMain([&] {
    // The result says whether the message was a web sign-in callback at all, not whether it ended
    // this attempt. One for another scheme is therefore taken and dropped, while "show" is left
    // for others to handle.
    EXPECT_TRUE(webAuth->acceptInstanceMessage("web-auth-callback other-scheme:/oauth2redirect?code=1&state=2"));
    EXPECT_FALSE(webAuth->acceptInstanceMessage("show"));
  });
  EXPECT_FALSE(failure.has_value());
  EXPECT_TRUE(account->isBusy.get());
  onMain([&] { account->cancelWebAuthSession(); });
  ASSERT_TRUE(runUntil([&] { return failure.has_value(); }));
  // A cancel by the user has its own kind of error, by which callers can tell it from a failure
  // worth showing.
  EXPECT_TRUE(isWebAuthCancelled(*failure));
  EXPECT_FALSE(account->isBusy.get());
  EXPECT_FALSE(account->isSignedIn());

  // A callback of the right scheme that did not come from Google's redirect
  // carries no state of this attempt.
  failure.reset();
  main.post([&] { account->signInWithGoogle([&](std::exception_ptr outcome) { failure = outcome; }); });
  ASSERT_TRUE(runUntil([&] { return browser->opened().size() == 2; }));
  onMain([&] {
    // Schemes are compared without regard to letter case, so this callback does reach the attempt.
    // The guessed state then ends it before the forged code is exchanged.
    webAuth->acceptInstanceMessage(
        "web-auth-callback com.googleusercontent.apps.1234-STANDIN:/oauth2redirect?code=forged&state=guess");
  });
  ASSERT_TRUE(runUntil([&] { return failure.has_value(); }));
  EXPECT_EQ(messageOf(*failure), "Google sign-in state verification failed. Please try again.");
  EXPECT_EQ(cloud.requestCount("POST", "/token"), 0);
  EXPECT_FALSE(account->isSignedIn());
}

// A browser session that ends without a callback address and without an error.
class EndingWithNeither final : public WebAuthSession {
 public:
  explicit EndingWithNeither(platform::MainExecutor& main) : main_(main) {}
  bool start(const std::string&, const std::string&, Completion done) override {
    // The end is posted and not called directly, so start() has returned true before the
    // completion runs. Success with an empty address is the outcome under test.
    main_.post([done] { done(platform::Outcome<std::string>::success("")); });
    return true;
  }
  void cancel() override {}

 private:
  platform::MainExecutor& main_;
};

TEST_F(GoogleSignInTest, ASessionThatEndsWithNeitherAnAddressNorAnErrorIsACancelledSignIn) {
  auto account = manager([&](VarnoxAccountManager::Environment& settings) {
    settings.webAuth = std::make_shared<EndingWithNeither>(main);
  });
  std::exception_ptr failure = signIn(*account);
  EXPECT_EQ(messageOf(failure), "Google sign-in was cancelled.");
  // Despite its wording, this is an ordinary failure with a message, not the silent cancel that
  // isWebAuthCancelled recognizes.
  EXPECT_FALSE(isWebAuthCancelled(failure));
  EXPECT_EQ(cloud.requestCount("POST", "/token"), 0);
  EXPECT_FALSE(account->isSignedIn());
  EXPECT_FALSE(account->isBusy.get());
}

TEST_F(GoogleSignInTest, ASignInThatCannotStartFailsBeforeAnyBrowserOpens) {
  struct Case {
    const char* name;
    std::string clientId;
    bool browserRefuses;
    std::string message;
  };
  // White space and bare dots both leave no usable part of a client id, so the attempt ends before
  // an address is built.
  std::vector<Case> cases = {
      {"blank client", " \t\n", false, "Google Sign-In is not configured."},
      {"dots only", "...", false, "Google Sign-In is not configured."},
      {"no browser", "1234-standin.apps.googleusercontent.com", true, "Failed to start Google sign-in session."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser->refuses = c.browserRefuses;
    std::size_t opened = browser->opened().size();
    // The client id is part of the environment, so each case needs a manager of its own.
    auto account = manager([&](VarnoxAccountManager::Environment& settings) { settings.google.clientId = c.clientId; });
    EXPECT_EQ(messageOf(signIn(*account)), c.message);
    // The fake browser records an address before it refuses, so the refused case adds one entry
    // and the unconfigured ones add none.
    EXPECT_EQ(browser->opened().size(), opened + (c.browserRefuses ? 1 : 0));
    EXPECT_FALSE(account->isBusy.get());
  }
}

TEST_F(GoogleSignInTest, LinkingGoogleAddsItToTheSignedInAccount) {
  // The account starts with a password, and linking must add to its providers, not replace them.
  signUp(keychainNamed("desk"));
  auto account = manager();
  await([&](auto done) { account->startIfSignedIn(done); });
  EXPECT_EQ(run([&](auto finished) { account->linkGoogle(finished); }), nullptr);
  EXPECT_EQ(account->user.get()->linked_providers, std::optional<std::vector<std::string>>({"password", "google"}));
  auto link = lastRequest("/v1/auth/link-oauth");
  ASSERT_TRUE(link.has_value());
  // Unlike signing in, linking must say which account is meant, so it carries the bearer token.
  EXPECT_TRUE(link->bearer.has_value());
  nlohmann::json body = nlohmann::json::parse(link->body);
  EXPECT_EQ(body["provider"], "google");
  // For Google the identity token is enough, and no authorization code is passed on to the cloud.
  EXPECT_FALSE(body.contains("authorization_code"));
  EXPECT_FALSE(account->isBusy.get());
}

}  // namespace
}  // namespace varnox::test
