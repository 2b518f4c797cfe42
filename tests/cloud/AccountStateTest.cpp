/*
 * Fills keychains by hand, constructs an account manager on each and checks the state it takes
 * from them before any operation is started. Being signed in needs both an access token and a user
 * record that decodes, while the user is restored from its record alone.
 */
#include <gtest/gtest.h>

#include "tests/cloud/CloudTestFixture.hpp"

namespace varnox::test {
namespace {

class AccountStateTest : public CloudTest {};

TEST_F(AccountStateTest, ConstructionRestoresWhatTheKeychainHolds) {
  const std::string user = R"({"user_id":"usr-1","email":"ada@example.com","created_at_ms":1700000000000})";
  struct Case {
    const char* what;
    std::optional<std::string> access;
    std::optional<std::string> refresh;
    std::optional<std::string> userRecord;
    bool signedIn;
    bool hasUser;
  };
  // The refresh token is present in every case but the last, so the table also shows that it does
  // not make up for a missing access token.
  const Case cases[] = {
      {"everything", "access", "refresh", user, true, true},
      {"an empty access token counts", "", "refresh", user, true, true},
      {"tokens but no user", "access", "refresh", std::nullopt, false, false},
      {"tokens and a user that does not decode", "access", "refresh", R"({"user_id":7})", false, false},
      {"a user but no access token", std::nullopt, "refresh", user, false, true},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A keychain named after the case keeps items saved for one row from leaking into the next.
    KeychainStore& keychain = keychainNamed(c.what);
    // An absent value leaves the item unsaved, which differs from saving an empty string: the
    // second case is signed in, the fifth is not.
    if (c.access) keychain.saveString(*c.access, VarnoxAccountManager::accessTokenItem);
    if (c.refresh) keychain.saveString(*c.refresh, VarnoxAccountManager::refreshTokenItem);
    if (c.userRecord) keychain.saveString(*c.userRecord, VarnoxAccountManager::userItem);
    auto manager = makeManager(keychain);
    EXPECT_EQ(manager->isSignedIn(), c.signedIn);
    EXPECT_EQ(manager->user.get().has_value(), c.hasUser);
    EXPECT_EQ(manager->localDeviceId(), keychain.loadOrCreateClientIdentity().clientId);
    EXPECT_EQ(manager->stunServers.get(), std::vector<std::string>{"127.0.0.1:3478"});
    EXPECT_FALSE(manager->wsConnected.get());
    // A record that does not decode stays for the next sign-in to overwrite.
    EXPECT_EQ(keychain.loadString(VarnoxAccountManager::userItem), c.userRecord);
  }
  // Checked after all the managers have been made, so it covers every case: construction alone
  // sends the cloud nothing.
  EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
}  // namespace varnox::test
