#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/update/UpdateChecker.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/support/update/StandInUpdateHost.hpp"
#include "tests/support/update/TestDebPackage.hpp"
#include "tests/support/update/TestReleaseSigner.hpp"

namespace varnox::test {

using testupdate::Listing;
using testupdate::StandInUpdateHost;
using testupdate::TestReleaseSigner;

// Records what it was asked to open instead of starting the desktop's installer.
class FakeOpener final : public UpdateOpener {
 public:
  void open(const std::filesystem::path& file, std::function<void(bool)> done) override {
    bool result;
    {
      // The answer is copied under the lock and done runs after the lock is released, so a
      // callback may call opened() or setSucceeds() without deadlocking on this non-recursive
      // mutex.
      std::lock_guard lock(mutex_);
      opened_.push_back(file);
      result = succeeds_;
    }
    done(result);
  }

  void setSucceeds(bool succeeds) {
    std::lock_guard lock(mutex_);
    succeeds_ = succeeds;
  }
  std::vector<std::filesystem::path> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;
  bool succeeds_ = true;
};

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A real Debian package, built once per test program.
inline const Bytes& testPackage() {
  static const Bytes package = testupdate::buildTestDeb("1.4.0");
  return package;
}

// A checker pointed at the stand-in update host, whose certificate it trusts,
// with a release key of the test's own signer and an update folder inside
// the test's folder. The main loop runs on the test thread while a test
// waits for an operation.
class UpdateTest : public ::testing::Test {
 public:
  static constexpr const char* packagePath = "/downloads/varnox_1.4.0_amd64.deb";
  static constexpr const char* manifestPath = "/downloads/latest.json";

  // The default 1.0.0 is lower than the 1.4.0 that publish() lists, so the defaults together
  // describe an available update. A test can change the returned struct before it hands it to
  // makeChecker().
  UpdateChecker::Environment environment(const std::string& version = "1.0.0") {
    UpdateChecker::Environment env;
    env.main = &main;
    env.updateHost = host.host();
    env.embeddedPublicKeyB64 = signer.publicKeyB64();
    env.signingLabel = signer.label();
    env.currentVersion = version;
    env.updateFolder = updateFolder();
    env.http = http;
    env.downloads = downloads;
    env.opener = opener;
    return env;
  }

  std::shared_ptr<UpdateChecker> makeChecker(UpdateChecker::Environment env) {
    checker = UpdateChecker::create(std::move(env));
    return checker;
  }
  std::shared_ptr<UpdateChecker> makeChecker() { return makeChecker(environment()); }

  std::filesystem::path updateFolder() const { return folder.path() / "cache" / "varnox" / "VarnoxUpdates"; }

  // The package at packagePath and a manifest that lists it, signed.
  nlohmann::json publish(const std::string& version = "1.4.0", const Bytes& package = testPackage()) {
    // The listing is made from the same bytes that are served here, so the two agree unless a test
    // serves something else at packagePath afterwards.
    host.serve(packagePath, textOf(package));
    nlohmann::json manifest =
        signer.manifest(version, {Listing::of(host.url(packagePath), package)}, std::string("Faster reconnects."));
    serveManifest(manifest);
    return manifest;
  }
  void serveManifest(const nlohmann::json& manifest) { host.serve(manifestPath, manifest.dump()); }

  void check(bool silent = false) {
    bool done = false;
    main.post([&] { checker->checkForUpdates(silent, [&] { done = true; }); });
    // A time-out fails the test but returns only from this helper; the calling test carries on
    // with its next statement.
    ASSERT_TRUE(main.runUntil([&] { return done; }, std::chrono::seconds(20)));
  }
  void download() {
    bool done = false;
    main.post([&] { checker->downloadAndOpenVerifiedUpdate([&] { done = true; }); });
    ASSERT_TRUE(main.runUntil([&] { return done; }, std::chrono::seconds(30)));
  }
  std::optional<std::string> note() const { return checker->lastCheckedNote.get(); }

  // The order of these members matters: http and downloads call host.authorityPem() in their
  // initialisers, so host has to be declared above them. Destruction runs in reverse, so the
  // fixture lets go of the checker before main, to which the environment holds a plain pointer.
  platform::AsioMainExecutor main;
  StandInUpdateHost host;
  TestReleaseSigner signer;
  TemporaryFolder folder;
  std::shared_ptr<platform::HttpClient> http =
      std::make_shared<platform::BeastHttpClient>(platform::TlsTrust::only(host.authorityPem()));
  std::shared_ptr<platform::FileDownloadClient> downloads =
      std::make_shared<platform::BeastFileDownloadClient>(platform::TlsTrust::only(host.authorityPem()));
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<UpdateChecker> checker;
};

}  // namespace varnox::test
