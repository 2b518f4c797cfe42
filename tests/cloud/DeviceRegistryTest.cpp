#include <gtest/gtest.h>

#include "cloud/CloudError.hpp"
#include "core/codec/Base64.hpp"
#include "tests/cloud/CloudTestFixture.hpp"

namespace varnox::test {
namespace {

class DeviceRegistryTest : public CloudTest {
 protected:
  static testcloud::StandInCloud::Options options() {
    testcloud::StandInCloud::Options options;
    options.relay = false;
    return options;
  }
  DeviceRegistryTest() : CloudTest(options()) {}

  // Signing up leaves the session in the keychain, where the new manager finds it. The manager is
  // not started yet, so a test can still set the local presence before registration.
  std::shared_ptr<VarnoxAccountManager> signedIn(KeychainStore& keychain) {
    signUp(keychain);
    return makeManager(keychain);
  }

  // Keeps the order in which the cloud lists its requests, so back() is the latest body. The path
  // must match exactly, and matching requests must carry JSON because the parsed result is used
  // without a check.
  std::vector<nlohmann::json> bodiesOf(const std::string& method, const std::string& path) {
    std::vector<nlohmann::json> bodies;
    for (const auto& request : cloud.requests()) {
      if (request.method == method && request.path == path) bodies.push_back(*parseJsonText(request.body));
    }
    return bodies;
  }

  // Returns null on success and otherwise the failure, so that a test can look at its message. The
  // completion flag is separate because a null failure alone could also mean that the answer is
  // still to come.
  std::exception_ptr rename(VarnoxAccountManager& manager, const std::string& id, const std::string& name) {
    std::exception_ptr failure;
    bool done = false;
    main.post([&] {
      manager.renameDevice(id, name, [&](std::exception_ptr error) {
        failure = error;
        done = true;
      });
    });
    EXPECT_TRUE(runUntil([&] { return done; }));
    return failure;
  }
};

TEST_F(DeviceRegistryTest, RegistrationAnnouncesThisDeviceAsItIsNow) {
  KeychainStore& keychain = keychainNamed("desk");
  auto manager = signedIn(keychain);
  // Registration sends the role and flags known at that moment, so they are set before the start.
  onMain([&] { manager->configureLocalPresence("both", true, false); });
  await([&](auto done) { manager->startIfSignedIn(done); });

  std::vector<nlohmann::json> bodies = bodiesOf("POST", "/v1/devices/register");
  ASSERT_EQ(bodies.size(), 1u);
  // Loading from the same keychain yields the identity the manager registered with, so the public
  // keys can be compared.
  ClientIdentity identity = keychain.loadOrCreateClientIdentity();
  nlohmann::json expected = {
      {"device_id", manager->localDeviceId()},
      {"name", "test-desktop"},
      {"os", "linux"},
      {"arch", "x86_64"},
      {"role", "both"},
      {"ed25519_pub_b64", base64Encode(identity.signingKey.publicKeyRaw())},
      {"host_enabled", true},
      {"access_pin_enabled", false},
      {"lan_addrs", {"192.168.77.5:48111"}},
      {"app_version", "0.1.0"},
  };
  // Comparing the whole object also catches a field that is added or left out.
  EXPECT_EQ(bodies[0], expected);
  // The directory came from the cloud afterwards, this device in it.
  ASSERT_EQ(manager->devices.get().size(), 1u);
  EXPECT_EQ(manager->devices.get()[0].device_id, manager->localDeviceId());
  // The role "both" would make this device a host, but a device is not listed among its own remote
  // computers.
  EXPECT_TRUE(manager->remoteComputers().empty());
}

TEST_F(DeviceRegistryTest, WithoutLanAddressesTheDeviceOffersNoDirectPath) {
  KeychainStore& keychain = keychainNamed("desk");
  signUp(keychain);
  // Only a loopback address exists here, and it is not announced. The environment keeps a pointer
  // to this object, so it is declared before the manager and outlives it.
  platform::FixedInterfaces none{{{"lo", true, true, true, true, "127.0.0.1"}}};
  auto manager =
      makeManager(keychain, [&](VarnoxAccountManager::Environment& environment) { environment.interfaces = &none; });
  await([&](auto done) { manager->startIfSignedIn(done); });
  // The field is sent as an empty array; a missing one would read as null and fail here.
  EXPECT_EQ(bodiesOf("POST", "/v1/devices/register").at(0)["lan_addrs"], nlohmann::json::array());
  HostProfile profile = VarnoxAccountManager::hostProfile(manager->devices.get().at(0));
  EXPECT_EQ(profile.address, "");
  EXPECT_EQ(profile.tcpPort, 48110);
  EXPECT_EQ(profile.udpPort, 48111);
}

TEST_F(DeviceRegistryTest, AFlagChangedWhileSignedOutWaitsForTheNextRegistration) {
  KeychainStore& keychain = keychainNamed("desk");
  signUp(keychain);
  // Taking the access token out of the keychain makes the next manager signed out, while the
  // device's other items stay. Putting it back later restores the session without a second
  // sign-up.
  std::optional<std::string> access = keychain.loadString(VarnoxAccountManager::accessTokenItem);
  keychain.deleteItem(VarnoxAccountManager::accessTokenItem);
  auto signedOut = makeManager(keychain);
  await([&](auto done) { signedOut->setLocalHostEnabled(true, done); });
  await([&](auto done) { signedOut->setLocalAccessPinEnabled(true, done); });
  EXPECT_TRUE(cloud.requests().size() == 1);  // the sign-up only

  // The same device signed in later registers with the flags it kept.
  keychain.saveString(*access, VarnoxAccountManager::accessTokenItem);
  auto manager = makeManager(keychain);
  onMain([&] { manager->configureLocalPresence("both", true, true); });
  await([&](auto done) { manager->startIfSignedIn(done); });
  nlohmann::json body = bodiesOf("POST", "/v1/devices/register").at(0);
  EXPECT_EQ(body["host_enabled"], true);
  EXPECT_EQ(body["access_pin_enabled"], true);
}

TEST_F(DeviceRegistryTest, FlagsRenamesAndRemovalsReachTheCloudAndTheDirectory) {
  KeychainStore& keychain = keychainNamed("desk");
  auto manager = signedIn(keychain);
  await([&](auto done) { manager->startIfSignedIn(done); });
  std::string devicePath = "/v1/devices/" + manager->localDeviceId();

  await([&](auto done) { manager->setLocalHostEnabled(true, done); });
  await([&](auto done) { manager->setLocalAccessPinEnabled(true, done); });
  // A change sends only the field it concerns, not the whole device.
  EXPECT_EQ(bodiesOf("PATCH", devicePath),
            (std::vector<nlohmann::json>{{{"host_enabled", true}}, {{"access_pin_enabled", true}}}));
  EXPECT_TRUE(manager->devices.get().at(0).host_enabled);
  EXPECT_EQ(manager->devices.get().at(0).access_pin_enabled, true);

  // A name of nothing but white space counts as success without a request, so the count stays at
  // 2. Other names are trimmed first: "  Studio desk\n" is sent as "Studio desk".
  EXPECT_EQ(rename(*manager, manager->localDeviceId(), " \t\n "), nullptr);
  EXPECT_EQ(bodiesOf("PATCH", devicePath).size(), 2u);
  EXPECT_EQ(rename(*manager, manager->localDeviceId(), "  Studio desk\n"), nullptr);
  EXPECT_EQ(bodiesOf("PATCH", devicePath).back(), (nlohmann::json{{"name", "Studio desk"}}));
  EXPECT_EQ(manager->devices.get().at(0).name, "Studio desk");

  // A refused rename reaches the caller; the directory is not refreshed.
  cloud.failRoute("PATCH", "/v1/devices/*", 409, "That name is taken.", 1);
  // The directory is reloaded through this route, so an unchanged count shows that the refused
  // rename caused no reload.
  int refreshes = cloud.requestCount("GET", "/v1/me");
  std::exception_ptr refused = rename(*manager, manager->localDeviceId(), "Other");
  EXPECT_EQ(failureMessage(refused), "That name is taken.");
  EXPECT_EQ(cloud.requestCount("GET", "/v1/me"), refreshes);
  EXPECT_EQ(manager->devices.get().at(0).name, "Studio desk");

  // Removal applies locally whatever the cloud answers.
  cloud.failRoute("DELETE", "/v1/devices/*", 500, "Try later.", 1);
  await([&](auto done) { manager->removeDevice(manager->localDeviceId(), done); });
  EXPECT_TRUE(manager->devices.get().empty());
  EXPECT_EQ(cloud.requestCount("DELETE", devicePath), 1);
}

TEST_F(DeviceRegistryTest, ADeviceIdentifierStaysOneSegmentOfItsPath) {
  KeychainStore& keychain = keychainNamed("desk");
  auto manager = signedIn(keychain);
  // Unescaped, this id would lead from the devices path to /v1/auth/account and delete the
  // account. The dots are encoded as well as the slashes, so no ".." segment is left to resolve.
  await([&](auto done) { manager->removeDevice("../auth/account", done); });
  EXPECT_EQ(cloud.requestCount("DELETE", "/v1/devices/%2E%2E%2Fauth%2Faccount"), 1);
  EXPECT_EQ(cloud.requestCount("DELETE", "/v1/auth/account"), 0);
  // Unescaped, the question mark would begin a query and the hash a fragment, cutting the id
  // short. The message is the cloud's answer for an id it does not know.
  EXPECT_EQ(failureMessage(rename(*manager, "a b?c#d", "Name")), "Device not found.");
  EXPECT_EQ(cloud.requestCount("PATCH", "/v1/devices/a%20b%3Fc%23d"), 1);
  // The account is still there.
  await([&](auto done) { manager->refreshMe(done); });
  EXPECT_FALSE(manager->lastError.get().has_value());
  EXPECT_TRUE(manager->isSignedIn());
}

}  // namespace
}  // namespace varnox::test
