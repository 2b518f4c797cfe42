/*
 * Tests the rules behind the updater without a network exchange: file names, version order,
 * signatures, addresses, manifest decoding and the settings of a real build. Most tests are tables
 * of inputs with the expected verdict, where neighbouring rows differ in one detail to mark the
 * edge of a rule. The signature test needs a checker, as the public key belongs to its
 * environment; the rest call static functions or small value types. The last test changes
 * environment variables of the whole process and therefore sets and clears them in a strict order.
 */
#include <gtest/gtest.h>

#include "app/update/UpdateChecker.hpp"
#include "app/update/UpdateManifestPayload.hpp"
#include "app/update/UpdateOrigin.hpp"
#include "core/codec/Base64.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "tests/app/update/UpdateTestFixture.hpp"

namespace varnox::test {
namespace {

TEST(UpdateRulesTest, PackageFileNames) {
  struct Case {
    std::string name;
    bool safe;
  };
  // The limit is 120 characters with the ending: 116 + 4 passes, 117 + 4 does not. The ending may
  // be in either case but has to come last. Two dots in a row, spaces, separators and bytes
  // outside ASCII are refused.
  const Case cases[] = {
      {"varnox_1.4.0_amd64.deb", true},
      {"Update.DEB", true},
      {std::string(116, 'a') + ".deb", true},
      {std::string(117, 'a') + ".deb", false},
      {"", false},
      {"a..deb", false},
      {"x.deb.zip", false},
      {"x.dmg", false},
      {"with space.deb", false},
      {"caf\xc3\xa9.deb", false},
      {"sub/x.deb", false},
      {"back\\slash.deb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateChecker::isSafePackageFilename(c.name), c.safe) << c.name;
}

TEST(UpdateRulesTest, VersionsAndTheirOrder) {
  struct Parse {
    std::string text;
    std::optional<Semver> version;
  };
  // Text after a later "-" or "+" is cut off, and parts that are not numbers are dropped, so 1.x.3
  // reads as 1.3.0. Two or three numbers must remain, and a missing third becomes 0. Only a
  // lower-case v is accepted in front, and a number too large to hold makes the version unreadable
  // instead of wrapping round.
  const Parse parses[] = {
      {"1.4.2", Semver{1, 4, 2}},
      {"v2.0", Semver{2, 0, 0}},
      {"2.0.0-rc1", Semver{2, 0, 0}},
      {"2.0.0+7", Semver{2, 0, 0}},
      {" \t1.2.3\n", Semver{1, 2, 3}},
      {"-1.2", Semver{1, 2, 0}},
      {"1.x.3", Semver{1, 3, 0}},
      {"2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"V2.0", std::nullopt},
      {"99999999999999999999.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Parse& p : parses) EXPECT_EQ(UpdateChecker::parseSemver(p.text), p.version) << p.text;

  struct Order {
    std::string current;
    std::string remote;
    bool newer;
  };
  // Parts are compared as numbers: 1.10.0 is newer than 1.2.0, though as text it would sort first.
  // If either side is unreadable the answer is false, so a bad version never leads to an offer. A
  // release candidate counts as its base version.
  const Order orders[] = {
      {"1.0.0", "1.0.1", true}, {"1.2.0", "1.10.0", true},   {"1.0.0", "1.0.0", false},      {"2.0.0", "1.9.9", false},
      {"1.0.0", "2", false},    {"garbage", "2.0.0", false}, {"1.0.0", "v1.0.0-rc2", false},
  };
  for (const Order& o : orders)
    EXPECT_EQ(UpdateChecker::isNewerVersion(o.current, o.remote), o.newer) << o.current << " -> " << o.remote;
}

TEST(UpdateRulesTest, TheSignatureCoversVersionPlatformDigestAndSize) {
  // The environment keeps a plain pointer to this executor. Declared first, it is destroyed after
  // the checkers made below.
  platform::AsioMainExecutor main;
  TestReleaseSigner signer;
  TestReleaseSigner stranger;
  auto http = std::make_shared<platform::BeastHttpClient>();
  auto downloads = std::make_shared<platform::BeastFileDownloadClient>();
  // Only the key varies between these checkers. The signing label is the signer's own throughout,
  // so a refusal further down is down to the key.
  auto checkerWithKey = [&](std::string key) {
    UpdateChecker::Environment env;
    env.main = &main;
    env.updateHost = "updates.example";
    env.embeddedPublicKeyB64 = std::move(key);
    env.signingLabel = signer.label();
    env.currentVersion = "1.0.0";
    env.http = http;
    env.downloads = downloads;
    env.opener = std::make_shared<FakeOpener>();
    return UpdateChecker::create(std::move(env));
  };
  std::shared_ptr<UpdateChecker> checker = checkerWithKey(signer.publicKeyB64());
  const std::string digest(64, 'a');
  const std::string good = signer.sign("1.4.0", "linux-x86_64", digest, 1000);
  std::string flipped = good;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  Bytes signatureBytes = *base64Decode(good);
  // 63 of the 64 bytes, encoded again: valid Base64 of the wrong length.
  std::string shortened = base64Encode(ByteView(signatureBytes).first(63));

  struct Case {
    const char* what;
    std::string version;
    std::string platform;
    std::string sha256;
    std::string signature;
    std::uint64_t size;
    bool valid;
  };
  // One detail changes per row against the first. Upper case and surrounding spaces or tabs are
  // evened out before verifying, but a line break is not, so "1.4.0" followed by one is a
  // different text. The Base64 is read strictly, and a line break inside it is refused.
  const Case cases[] = {
      {"as signed", "1.4.0", "linux-x86_64", digest, good, 1000, true},
      {"another version", "1.4.1", "linux-x86_64", digest, good, 1000, false},
      {"another platform", "1.4.0", "darwin-x86_64", digest, good, 1000, false},
      {"another digest", "1.4.0", "linux-x86_64", std::string(64, 'b'), good, 1000, false},
      {"another size", "1.4.0", "linux-x86_64", digest, good, 1001, false},
      {"digest in upper case", "1.4.0", "linux-x86_64", std::string(64, 'A'), good, 1000, true},
      {"spaces and tabs around", " \t1.4.0 ", "linux-x86_64", "\t" + digest + " ", good, 1000, true},
      {"line break after the version", "1.4.0\n", "linux-x86_64", digest, good, 1000, false},
      {"a flipped signature byte", "1.4.0", "linux-x86_64", digest, flipped, 1000, false},
      {"63 signature bytes", "1.4.0", "linux-x86_64", digest, shortened, 1000, false},
      {"a line break in the Base64", "1.4.0", "linux-x86_64", digest, good.substr(0, 40) + "\n" + good.substr(40), 1000,
       false},
      {"no signature", "1.4.0", "linux-x86_64", digest, "", 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checker->verifySignature(c.version, c.platform, c.sha256, c.signature, c.size), c.valid) << c.what;
  }

  // A line break inside a signed text stays part of it.
  std::string withBreak = signer.sign("1.4.0\n", "linux-x86_64", digest + "\n", 1000);
  EXPECT_TRUE(checker->verifySignature("1.4.0\n", "linux-x86_64", digest + "\n", withBreak, 1000));
  // The reverse of the line above: a signature made with the line breaks does not fit the texts
  // without them.
  EXPECT_FALSE(checker->verifySignature("1.4.0", "linux-x86_64", digest, withBreak, 1000));

  // A well-formed key that belongs to another signer.
  EXPECT_FALSE(checkerWithKey(stranger.publicKeyB64())->verifySignature("1.4.0", "linux-x86_64", digest, good, 1000));
  // An unusable key does not stop the checker from being created; it makes every verification
  // tried here fail.
  EXPECT_FALSE(checkerWithKey("not base64")->verifySignature("1.4.0", "linux-x86_64", digest, good, 1000));
  // Decodes properly but has 31 bytes, one fewer than a key needs.
  EXPECT_FALSE(
      checkerWithKey(base64Encode(Bytes(31, 7)))->verifySignature("1.4.0", "linux-x86_64", digest, good, 1000));
}

TEST(UpdateRulesTest, OnlyAddressesUnderTheDownloadFolderOfTheHostAreConfined) {
  const UpdateOrigin origin("updates.example");
  const UpdateOrigin withPort("updates.example:8443");
  EXPECT_EQ(origin.manifestURL(), "https://updates.example/downloads/latest.json");
  EXPECT_EQ(withPort.allowedDownloadPrefix(), "https://updates.example:8443/downloads/");

  struct Case {
    std::string url;
    bool confined;
  };
  // A match on the beginning of the text would not be enough: host, port and user part have to
  // agree, and the folder name must end at its slash, so downloadsx is outside. Dot segments are
  // refused even where they would stay inside, as in "/./", and also when written as %2e. Encoded
  // separators, backslashes, fragments and bare spaces are refused too.
  const Case cases[] = {
      {"https://updates.example/downloads/x.deb", true},
      {"https://updates.example/downloads/stable/x.deb", true},
      {"https://updates.example/downloads/x.deb?mirror=1", true},
      {"http://updates.example/downloads/x.deb", false},
      {"https://other.example/downloads/x.deb", false},
      {"https://updates.example.evil/downloads/x.deb", false},
      {"https://updates.example:444/downloads/x.deb", false},
      {"https://user@updates.example/downloads/x.deb", false},
      {"https://updates.example/downloadsx/x.deb", false},
      {"https://updates.example/downloads/../private/x.deb", false},
      {"https://updates.example/downloads/./x.deb", false},
      {"https://updates.example/downloads/%2e%2e/x.deb", false},
      {"https://updates.example/downloads/%2E./x.deb", false},
      {"https://updates.example/downloads/a%2fb.deb", false},
      {"https://updates.example/downloads/a%5Cb.deb", false},
      {"https://updates.example/downloads/a\\b.deb", false},
      {"https://updates.example/downloads/x.deb#top", false},
      {"https://updates.example/downloads/with space.deb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(origin.confines(c.url), c.confined) << c.url;
  EXPECT_TRUE(withPort.confines("https://updates.example:8443/downloads/x.deb"));
  // Without a port the address means 443, which is not the 8443 this origin was given.
  EXPECT_FALSE(withPort.confines("https://updates.example/downloads/x.deb"));

  const std::string from = "https://updates.example/downloads/stable/a.deb";
  EXPECT_EQ(resolveRedirect(from, "b.deb"), "https://updates.example/downloads/stable/b.deb");
  EXPECT_EQ(resolveRedirect(from, "/downloads/b.deb"), "https://updates.example/downloads/b.deb");
  // Resolving does not confine. Two steps up from /downloads/stable/ lead to /private/b.deb, so a
  // caller has to put the result through confines() before following it.
  EXPECT_EQ(resolveRedirect(from, "../../private/b.deb"), "https://updates.example/private/b.deb");
  // A location starting with two slashes changes the host and keeps only the scheme.
  EXPECT_EQ(resolveRedirect(from, "//other.example/downloads/b.deb"), "https://other.example/downloads/b.deb");
  EXPECT_EQ(resolveRedirect(from, "http://[bad"), std::nullopt);

  // The name is returned decoded and without the query. Its space shows why the file name rule has
  // to be applied to this result and not to the address.
  EXPECT_EQ(lastPathComponent("https://updates.example/downloads/stable/Varnox%201.deb?x=1"), "Varnox 1.deb");
  // A closing slash does not give an empty name; the folder's name comes back instead.
  EXPECT_EQ(lastPathComponent("https://updates.example/downloads/"), "downloads");
}

TEST(UpdateRulesTest, ManifestShapes) {
  const std::string entry = R"({"url":"https://h/downloads/x.deb","sha256":"ab","size":12,"signature":"c2ln"})";
  auto manifestWith = [&](const std::string& fields) { return "{" + fields + "}"; };
  const std::string platforms = R"("platforms":{"linux-x86_64":)" + entry + "}";

  // The unknown field "extra" is skipped and does not make the manifest unreadable.
  std::optional<UpdateManifestPayload> full = UpdateManifestPayload::decode(
      manifestWith(R"("schemaVersion":1,"version":"1.4.0","notes":"n","extra":[1],)" + platforms));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->schemaVersion, 1);
  EXPECT_EQ(full->version, "1.4.0");
  EXPECT_EQ(full->notes, "n");
  // A reference into full, so it is good only while full exists and is unchanged.
  const PlatformEntry& linux = full->platforms.at("linux-x86_64");
  EXPECT_EQ(linux.url, "https://h/downloads/x.deb");
  EXPECT_EQ(linux.sha256, "ab");
  EXPECT_EQ(linux.size, 12u);
  EXPECT_EQ(linux.signature, "c2ln");

  struct Case {
    const char* what;
    std::string text;
    bool readable;
  };
  // Decoding settles shape, not policy: schema 2 and an empty platform list are readable, and the
  // checker turns them down later. Sizes must be whole numbers from 0 to 18446744073709551615, the
  // largest 64-bit value; one more is refused, not rounded. A single entry without a signature
  // spoils the whole manifest.
  const Case cases[] = {
      {"schema and notes absent", manifestWith(R"("version":"1",)" + platforms), true},
      {"schema and notes null", manifestWith(R"("schemaVersion":null,"notes":null,"version":"1",)" + platforms), true},
      {"schema 2 still reads", manifestWith(R"("schemaVersion":2,"version":"1",)" + platforms), true},
      {"largest size",
       manifestWith(
           R"("version":"1","platforms":{"p":{"url":"u","sha256":"s","size":18446744073709551615,"signature":"g"}})"),
       true},
      {"no platforms at all", manifestWith(R"("version":"1","platforms":{})"), true},
      {"no version", manifestWith(platforms), false},
      {"version a number", manifestWith(R"("version":1,)" + platforms), false},
      {"platforms a list", manifestWith(R"("version":"1","platforms":[])"), false},
      {"platforms null", manifestWith(R"("version":"1","platforms":null)"), false},
      {"another platform malformed",
       manifestWith(R"("version":"1","platforms":{"linux-x86_64":)" + entry +
                    R"(,"darwin-x86_64":{"url":"u","sha256":"s","size":1}})"),
       false},
      {"negative size",
       manifestWith(R"("version":"1","platforms":{"p":{"url":"u","sha256":"s","size":-1,"signature":"g"}})"), false},
      {"fractional size",
       manifestWith(R"("version":"1","platforms":{"p":{"url":"u","sha256":"s","size":1.5,"signature":"g"}})"), false},
      {"size past 64 bits",
       manifestWith(
           R"("version":"1","platforms":{"p":{"url":"u","sha256":"s","size":18446744073709551616,"signature":"g"}})"),
       false},
      {"fractional schema", manifestWith(R"("schemaVersion":1.5,"version":"1",)" + platforms), false},
      {"notes not UTF-8", manifestWith("\"notes\":\"\xff\xfe\",\"version\":\"1\"," + platforms), false},
      {"a list", "[" + manifestWith(R"("version":"1",)" + platforms) + "]", false},
      {"cut short", manifestWith(R"("version":"1",)" + platforms).substr(0, 30), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateManifestPayload::decode(c.text).has_value(), c.readable) << c.what;
}

TEST(UpdateRulesTest, TheBuildsOwnSettings) {
  platform::AsioMainExecutor main;
  TemporaryFolder cache;
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  // The cache variable is set just before this call and cleared right after it, ahead of any
  // ASSERT that could end the test early.
  UpdateChecker::Environment env = UpdateChecker::Environment::production(main);
  ::unsetenv("XDG_CACHE_HOME");
  std::optional<Bytes> key = base64Decode(env.embeddedPublicKeyB64);
  ASSERT_TRUE(key.has_value());
  // The length verifySignature needs; with a key of any other length the build would refuse every
  // release.
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(env.signingLabel.size(), 16u);
  EXPECT_EQ(UpdateOrigin(env.updateHost).manifestURL(), "https://" + env.updateHost + "/downloads/latest.json");
  // If the build's own version were unreadable, no release would ever count as newer.
  EXPECT_TRUE(UpdateChecker::parseSemver(env.currentVersion).has_value());
  EXPECT_EQ(env.updateFolder, cache.path() / "varnox" / "VarnoxUpdates");
  EXPECT_EQ(env.manifestTimeout, std::chrono::seconds(12));
  EXPECT_EQ(env.downloadTimeout, std::chrono::seconds(180));

  // A run may point the checker at another host, as it may the cloud.
  ::unsetenv("VARNOX_UPDATE_HOST");
  // Read after clearing the variable, so that a value from the surrounding shell is not taken for
  // the built-in host.
  const std::string builtIn = UpdateChecker::Environment::production(main).updateHost;
  EXPECT_FALSE(builtIn.empty());
  ::setenv("VARNOX_UPDATE_HOST", "127.0.0.1:8443", 1);
  // The variable is read again on each call, and a port given with the host is kept.
  EXPECT_EQ(UpdateChecker::Environment::production(main).updateHost, "127.0.0.1:8443");
  ::setenv("VARNOX_UPDATE_HOST", "", 1);
  // An empty variable counts as not set, so the built-in host applies.
  EXPECT_EQ(UpdateChecker::Environment::production(main).updateHost, builtIn);
  ::unsetenv("VARNOX_UPDATE_HOST");
}

}  // namespace
}  // namespace varnox::test
