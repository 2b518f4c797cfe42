/*
 * Checks the account manager's REST requests: what they take from a reply, how an expired access
 * token is renewed, and what survives a failure or a sign-out. Where a test needs a certain reply,
 * it makes a route of the test cloud fail or holds it back. It then drives a manager and reads the
 * manager's state, its keychain and the requests the cloud logged. Holding a route also fixes the
 * order of events, such as a sign-out that comes before a reply.
 */
#include <gtest/gtest.h>

#include "cloud/CloudError.hpp"
#include "tests/cloud/CloudTestFixture.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

// Runs against a cloud that names two STUN servers and offers no relay, and adds helpers for
// renaming a device and for reading the tokens that requests carried.
class RestRequestsTest : public CloudTest {
 protected:
  // Static, because it is called to build the base class's argument, before this object's own part
  // exists.
  static testcloud::StandInCloud::Options options() {
    testcloud::StandInCloud::Options options;
    options.stunServers = {"127.0.0.1:3479", "127.0.0.1:3480"};
    options.relay = false;
    return options;
  }
  RestRequestsTest() : CloudTest(options()) {}

  // A signed-in manager of a fresh account.
  std::shared_ptr<VarnoxAccountManager> signedIn(const std::string& email = "ada@example.com") {
    KeychainStore& keychain = keychainNamed(email);
    // The sign-up comes first because the manager takes its sign-in from the keychain. One made
    // from an empty keychain is signed out.
    signUp(keychain, email);
    return makeManager(keychain);
  }

  // Renames a device and hands back the failure, which reports a refused request.
  std::exception_ptr rename(VarnoxAccountManager& manager, const std::string& name) {
    std::exception_ptr failure;
    bool done = false;
    // The posted work and the callback write into this function's locals, which is why it waits
    // for `done` before it returns.
    main.post([&] {
      manager.renameDevice(manager.localDeviceId(), name, [&](std::exception_ptr error) {
        failure = error;
        done = true;
      });
    });
    EXPECT_TRUE(runUntil([&] { return done; }));
    return failure;
  }

  // Lists the tokens in the order the cloud logged the requests, so a test can check their number,
  // their order and which token each one carried.
  std::vector<std::optional<std::string>> bearersOf(const std::string& method, const std::string& path) {
    std::vector<std::optional<std::string>> bearers;
    for (const auto& request : cloud.requests())
      if (request.method == method && request.path == path) bearers.push_back(request.bearer);
    return bearers;
  }
};

// The default, with no domain, code 0 and no text, is what failureOf gives for an exception that
// is no DomainError.
struct CloudFailure {
  std::string domain;
  int code = 0;
  std::string message;
};

CloudFailure failureOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DomainError& error) {
    return {error.domain(), error.code(), error.what()};
  } catch (...) {
  }
  return {};
}

TEST_F(RestRequestsTest, RefreshMeTakesTheUserTheDirectoryAndTheStunServers) {
  auto manager = signedIn();
  await([&](auto done) { manager->refreshMe(done); });
  ASSERT_TRUE(manager->user.get().has_value());
  EXPECT_EQ(manager->user.get()->email, "ada@example.com");
  EXPECT_EQ(manager->stunServers.get(), (std::vector<std::string>{"127.0.0.1:3479", "127.0.0.1:3480"}));
  // Comparing the whole list checks two things at once: that one request went out, and that it
  // carried the token from the keychain.
  EXPECT_EQ(bearersOf("GET", "/v1/me"),
            std::vector<std::optional<std::string>>{
                keychainNamed("ada@example.com").loadString(VarnoxAccountManager::accessTokenItem)});

  // A reply with an empty list must neither wipe the servers already known nor count as an error.
  cloud.setStunServers({});
  await([&](auto done) { manager->refreshMe(done); });
  EXPECT_EQ(manager->stunServers.get(), (std::vector<std::string>{"127.0.0.1:3479", "127.0.0.1:3480"}));
  EXPECT_FALSE(manager->lastError.get().has_value());

  // Signing out keeps the servers the cloud named last.
  await([&](auto done) { manager->signOut(done); });
  EXPECT_EQ(manager->stunServers.get(), (std::vector<std::string>{"127.0.0.1:3479", "127.0.0.1:3480"}));
}

TEST_F(RestRequestsTest, RefreshMeWhileSignedOutSendsNothing) {
  auto manager = makeManager(keychainNamed("empty"));
  // The callback has to run even though there is nothing to ask, since await depends on it.
  await([&](auto done) { manager->refreshMe(done); });
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_FALSE(manager->user.get().has_value());
}

// Three requests meet the same expired token and must share one refresh. Holding the refresh route
// keeps it open until all three refusals are in. Otherwise a slow request could miss it and start
// a second one.
TEST_F(RestRequestsTest, OneRefreshServesEveryRequestThatMetAnExpiredToken) {
  auto manager = signedIn();
  std::string oldToken = *keychainNamed("ada@example.com").loadString(VarnoxAccountManager::accessTokenItem);
  // The tokens expire at the cloud alone. The keychain still holds the old one, and the manager
  // learns of it from the 401 replies.
  cloud.expireAccessTokens();
  cloud.holdRoute("POST", "/v1/auth/refresh");
  int finished = 0;
  main.post([&] {
    for (int i = 0; i < 3; ++i) manager->refreshMe([&] { ++finished; });
  });
  // Every 401 has reached the manager before the one refresh is answered.
  ASSERT_TRUE(runUntil([&] { return http->delivered(401) == 3 && cloud.heldCount("POST", "/v1/auth/refresh") == 1; }));
  drain();
  cloud.releaseRoute("POST", "/v1/auth/refresh");
  ASSERT_TRUE(runUntil([&] { return finished == 3; }));

  EXPECT_EQ(cloud.requestCount("POST", "/v1/auth/refresh"), 1);
  std::vector<std::optional<std::string>> bearers = bearersOf("GET", "/v1/me");
  // Three refused requests and their three repetitions make six. The loops below index the list,
  // so a wrong size has to stop the test here.
  ASSERT_EQ(bearers.size(), 6u);
  std::optional<std::string> renewed =
      keychainNamed("ada@example.com").loadString(VarnoxAccountManager::accessTokenItem);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(*renewed, oldToken);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bearers[i], oldToken);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(bearers[i], renewed);
  EXPECT_TRUE(manager->isSignedIn());
  EXPECT_FALSE(manager->lastError.get().has_value());
}

// Each case makes the rename fail in its own way and checks the error handed back and the number
// of refreshes spent on it. None of these failures may sign the account out.
TEST_F(RestRequestsTest, RefusedRequestsFailWithTheStatusAndTheServersMessage) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool dropRefreshToken;
    int code;
    std::string message;
    // The refreshes the case causes: 0 where the refusal is final at once or no refresh token is
    // left, 1 where the request is repeated with a new token.
    int refreshes;
  };
  const std::string route = "/v1/devices/*";
  // A 401 does not lead to a refresh by itself: "Current password is incorrect." ends the request
  // at once. "Still not." is set to fail twice, for the first attempt and for the repetition after
  // the refresh. A body without a readable message falls back to the status, as in "Server
  // returned HTTP 503".
  const Case cases[] = {
      {"a wrong current password is final",
       [&] { cloud.failRoute("PATCH", route, 401, "Current password is incorrect."); }, false, 401,
       "Current password is incorrect.", 0},
      {"no refresh token to try", [&] { cloud.failRoute("PATCH", route, 401, "Access token expired."); }, true, 401,
       "Access token expired.", 0},
      {"a 401 on the repetition is final", [&] { cloud.failRoute("PATCH", route, 401, "Still not.", 2); }, false, 401,
       "Still not.", 1},
      {"an error member that is text",
       [&] { cloud.failRoute("PATCH", route, 500, "", -1, std::string(R"({"error":"boom"})")); }, false, 500,
       "Server returned HTTP 500", 0},
      {"a body that is no JSON", [&] { cloud.failRoute("PATCH", route, 503, "", -1, std::string("<html>")); }, false,
       503, "Server returned HTTP 503", 0},
      {"a 404 with a message", [&] { cloud.failRoute("PATCH", route, 404, "Device not found."); }, false, 404,
       "Device not found.", 0},
  };
  int account = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new address for each case gives it its own account and keychain, so nothing carries over
    // from the case before.
    std::string email = "user" + std::to_string(++account) + "@example.com";
    KeychainStore& keychain = keychainNamed(email);
    signUp(keychain, email);
    // Deleted before the manager is made, so that it starts with an access token and no way to
    // renew it.
    if (c.dropRefreshToken) keychain.deleteItem(VarnoxAccountManager::refreshTokenItem);
    auto manager = makeManager(keychain);
    // Clearing has to come before arranging, or the case would lose the failure it has just set
    // up.
    cloud.clearFailures();
    c.arrange();
    // The cloud's count runs on through all cases, so only the difference belongs to this one.
    int refreshesBefore = cloud.requestCount("POST", "/v1/auth/refresh");
    CloudFailure failure = failureOf(rename(*manager, "Studio"));
    EXPECT_EQ(failure.domain, "VarnoxCloud");
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(cloud.requestCount("POST", "/v1/auth/refresh") - refreshesBefore, c.refreshes);
    EXPECT_TRUE(manager->isSignedIn());
  }
}

// Whether the refresh is refused, null or incomplete, the stored tokens must stay as they were.
// The error reported is that of the original request, "Access token expired.", and not the "Sign
// in again." of the refresh.
TEST_F(RestRequestsTest, AFailedRefreshKeepsTheAccountAndReportsTheFirstFailure) {
  struct Case {
    const char* what;
    unsigned status;
    std::optional<std::string> body;
  };
  // The last body holds both tokens and nothing more. It must not be stored in part, so the
  // keychain is compared below with the tokens from the sign-up.
  const Case cases[] = {
      {"refused", 401, std::nullopt},
      {"answered with null", 200, std::string("null")},
      {"answered with half a sign-in", 200, std::string(R"({"access_token":"a","refresh_token":"b"})")},
  };
  int account = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string email = "user" + std::to_string(++account) + "@example.com";
    KeychainStore& keychain = keychainNamed(email);
    CloudAuthResponse signIn = signUp(keychain, email);
    auto manager = makeManager(keychain);
    cloud.clearFailures();
    cloud.failRoute("POST", "/v1/auth/refresh", c.status, "Sign in again.", -1, c.body);
    cloud.expireAccessTokens();
    int refreshesBefore = cloud.requestCount("POST", "/v1/auth/refresh");
    await([&](auto done) { manager->refreshMe(done); });
    EXPECT_EQ(manager->lastError.get(), "Access token expired.");
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(keychain.loadString(VarnoxAccountManager::accessTokenItem), signIn.access_token);
    EXPECT_EQ(keychain.loadString(VarnoxAccountManager::refreshTokenItem), signIn.refresh_token);
    // One refresh for the refused request, one more before giving up.
    EXPECT_EQ(cloud.requestCount("POST", "/v1/auth/refresh") - refreshesBefore, 2);
  }
}

// A sign-out overtakes a reply that is still on its way, once with account data and once with new
// tokens. Neither may bring the account back, in memory or in the keychain.
TEST_F(RestRequestsTest, AReplyOrARefreshThatArrivesAfterSignOutChangesNothing) {
  struct Case {
    const char* what;
    bool expire;
    std::string heldMethod;
    std::string heldPath;
  };
  const Case cases[] = {
      {"the account's reply", false, "GET", "/v1/me"},
      {"new tokens", true, "POST", "/v1/auth/refresh"},
  };
  int account = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string email = "user" + std::to_string(++account) + "@example.com";
    KeychainStore& keychain = keychainNamed(email);
    CloudAuthResponse signIn = signUp(keychain, email);
    auto manager = makeManager(keychain);
    // With an expired token the first request is refused and the manager goes on to the refresh,
    // which is then the request held. Without it, the account request itself is held.
    if (c.expire) cloud.expireAccessTokens();
    cloud.holdRoute(c.heldMethod, c.heldPath);
    bool refreshed = false;
    main.post([&] { manager->refreshMe([&] { refreshed = true; }); });
    // The request has to have reached the cloud before the sign-out, or there would be no late
    // reply to test.
    ASSERT_TRUE(runUntil([&] { return cloud.heldCount(c.heldMethod, c.heldPath) == 1; }));
    await([&](auto done) { manager->signOut(done); });
    cloud.releaseRoute(c.heldMethod, c.heldPath);
    // The callback runs even after a sign-out. Waiting for it means that the late reply has been
    // dealt with before the state is checked.
    ASSERT_TRUE(runUntil([&] { return refreshed; }));

    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_FALSE(manager->user.get().has_value());
    EXPECT_TRUE(manager->devices.get().empty());
    EXPECT_FALSE(manager->lastError.get().has_value());
    // All three items matter: tokens written back by a late refresh would let a manager made from
    // this keychain later start signed in.
    for (std::string_view item : {VarnoxAccountManager::accessTokenItem, VarnoxAccountManager::refreshTokenItem,
                                  VarnoxAccountManager::userItem})
      EXPECT_FALSE(keychain.loadData(item).has_value()) << item;
  }
  // Each sign-out told the cloud which refresh token to forget.
  EXPECT_EQ(cloud.requestCount("POST", "/v1/auth/logout"), 2);
}

TEST_F(RestRequestsTest, SignOutWithoutARefreshTokenTellsTheCloudNothing) {
  KeychainStore& keychain = keychainNamed("ada");
  signUp(keychain);
  keychain.deleteItem(VarnoxAccountManager::refreshTokenItem);
  auto manager = makeManager(keychain);
  // Empties the log of what came before, so that a request caused by the sign-out would be the
  // only thing in it.
  cloud.clearRequests();
  await([&](auto done) { manager->signOut(done); });
  EXPECT_FALSE(manager->isSignedIn());
  EXPECT_TRUE(cloud.requests().empty());
}

// Neither route is ever released, so only the manager's own time limit, cut to 300 ms here, can
// end the wait. A time-out is reported but does not sign the account out.
TEST_F(RestRequestsTest, ACloudThatStopsAnsweringEndsInTheTimeOutText) {
  KeychainStore& keychain = keychainNamed("ada");
  signUp(keychain);
  auto manager =
      makeManager(keychain, [](VarnoxAccountManager::Environment& environment) { environment.requestTimeout = 300ms; });
  cloud.holdRoute("GET", "/v1/me");
  cloud.holdRoute("POST", "/v1/auth/refresh");
  await([&](auto done) { manager->refreshMe(done); });
  EXPECT_EQ(manager->lastError.get(), "The request timed out.");
  EXPECT_TRUE(manager->isSignedIn());
}

TEST_F(RestRequestsTest, AReplyWithOneMalformedDeviceIsRefusedWhole) {
  auto manager = signedIn();
  nlohmann::json me = {{"user", {{"user_id", "usr-1"}, {"created_at_ms", 1}}},
                       {"devices", {{{"device_id", "d1"}, {"name", "Only a name"}}}},
                       {"stun_servers", {"127.0.0.1:9"}}};
  cloud.failRoute("GET", "/v1/me", 200, "", -1, me.dump());
  // The refresh is refused as well, yet the error reported has to be the one about the unreadable
  // reply.
  cloud.failRoute("POST", "/v1/auth/refresh", 401, "Sign in again.");
  await([&](auto done) { manager->refreshMe(done); });
  EXPECT_EQ(manager->lastError.get(), "The cloud's reply could not be read.");
  EXPECT_TRUE(manager->devices.get().empty());
  // Still the list from before any reply, so the valid server list was dropped along with the bad
  // device.
  EXPECT_EQ(manager->stunServers.get(), std::vector<std::string>{"127.0.0.1:3478"});
}

}  // namespace
}  // namespace varnox::test
