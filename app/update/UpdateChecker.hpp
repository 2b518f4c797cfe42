#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/update/HttpFileDownload.hpp"
#include "app/update/StrictOriginRedirectDelegate.hpp"
#include "app/update/UpdateFolder.hpp"
#include "app/update/UpdateManifestPayload.hpp"
#include "app/update/UpdateOpener.hpp"
#include "app/update/UpdateOrigin.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/dispatch/Observable.hpp"
#include "platform/http/HttpClient.hpp"

namespace varnox {

// A release that passed every check of the manifest and is newer than this build.
struct VerifiedUpdate {
  // As listed, not trimmed.
  std::string version;
  // Empty when the manifest has none.
  std::string notes;
  std::string downloadURL;
  // As listed; lower-cased and trimmed only where it is used.
  std::string sha256;
  std::uint64_t sizeBytes = 0;

  bool operator==(const VerifiedUpdate&) const = default;
};

// Major, minor and patch, compared in that order.
struct Semver {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  auto operator<=>(const Semver&) const = default;
};

// Learns of new releases from the signed manifest on the update host, and
// downloads, verifies and opens one when the user asks. Every outcome is one
// sentence in `lastCheckedNote`. Nothing is installed: the verified package
// is handed to the desktop's installer, where the user finishes.
//
// Used on the main thread: every operation is called there and its state
// changes there. Network waits and the verification run elsewhere. Work still
// under way when the checker goes away is dropped, never completed.
class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
 public:
  static constexpr std::uint64_t maxDownloadBytes = 157'286'400;
  // This build's member of the manifest's "platforms", and the kind of build.
  static constexpr std::string_view platformKey = "linux-x86_64";
  static constexpr std::string_view buildKind = "desktop";
  // Every package name ends with this (in any case).
  static constexpr std::string_view packageSuffix = ".deb";

  // What the checker works with. Production fills it from the build's
  // settings; tests point it at a stand-in update host.
  struct Environment {
    platform::MainExecutor* main = nullptr;
    // A host name, with ":port" only when it is not 443.
    std::string updateHost;
    // The release-signing Ed25519 public key, standard Base64 of 32 bytes.
    std::string embeddedPublicKeyB64;
    // 16 characters, identical at the signer.
    std::string signingLabel;
    std::string currentVersion;
    // Private to this user; made on the first download.
    std::filesystem::path updateFolder;
    std::shared_ptr<platform::HttpClient> http;
    std::shared_ptr<platform::FileDownloadClient> downloads;
    std::shared_ptr<UpdateOpener> opener;
    // The manifest: the longest silent step, the whole exchange, the largest body.
    std::chrono::milliseconds manifestTimeout{12'000};
    std::chrono::milliseconds manifestDeadline{30'000};
    std::size_t maxManifestBytes = 1024 * 1024;
    // The package: the longest silent step and the whole download.
    std::chrono::milliseconds downloadTimeout{180'000};
    std::chrono::milliseconds downloadDeadline{30 * 60 * 1000};

    // The build's update host, release key and label, this build's version,
    // the system's trust store, xdg-open and a folder in the user's cache.
    static Environment production(platform::MainExecutor& main);
  };

  // The process-wide checker, made on first use with the application's main
  // executor and kept until the process ends.
  static UpdateChecker& shared(platform::MainExecutor& main);
  static std::shared_ptr<UpdateChecker> create(Environment environment);

  // Stops the verification worker and waits for it.
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Observable state; observers hear of real changes only, on the main
  // thread. The dashboard's Dismiss sets `lastCheckedNote` to nothing; all
  // other writes are the checker's own.
  platform::Observable<std::optional<VerifiedUpdate>> availableUpdate;
  platform::Observable<bool> isChecking;
  platform::Observable<bool> isDownloading;
  platform::Observable<std::optional<std::string>> lastCheckedNote;

  using Done = std::function<void()>;

  // Fetches and checks the manifest and offers a newer verified release.
  // `silent` keeps every note but the one announcing a release. A call while
  // a check runs does nothing. `done` runs on the main thread when the check
  // has ended.
  void checkForUpdates(bool silent, Done done = {});

  // Downloads `availableUpdate`'s package into the update folder, proves its
  // size and SHA-256, and opens it with the desktop. Does nothing without an
  // offer or while a download runs. `done` runs on the main thread once the
  // outcome is noted (after the desktop has answered the open).
  void downloadAndOpenVerifiedUpdate(Done done = {});

  const std::string& currentVersion() const { return environment_.currentVersion; }
  const UpdateOrigin& origin() const { return origin_; }
  std::string manifestURL() const { return origin_.manifestURL(); }
  std::string allowedDownloadPrefix() const { return origin_.allowedDownloadPrefix(); }

  // Whether the signature is a valid Ed25519 signature, under the release
  // key, of the signed message built from the other values.
  bool verifySignature(std::string_view version, std::string_view platform, std::string_view sha256Hex,
                       std::string_view signatureB64, std::uint64_t sizeBytes) const;

  // The six lines the release signature covers, each ended by a line feed:
  // the label, the version trimmed of spaces and tabs, the platform key, the
  // build kind, the digest trimmed of spaces and tabs and lower-cased, and the
  // size in decimal.
  static std::string signedMessage(std::string_view label, std::string_view version, std::string_view platform,
                                   std::string_view sha256Hex, std::uint64_t sizeBytes);

  // A plain file name: 1 to 120 ASCII letters, digits, "-", "." and "_",
  // ending with the package suffix in any case, without "..".
  static bool isSafePackageFilename(std::string_view name);
  static std::optional<Semver> parseSemver(std::string_view text);
  // False unless both parse and the remote version is greater.
  static bool isNewerVersion(std::string_view current, std::string_view remote);

 private:
  explicit UpdateChecker(Environment environment);

  void onManifest(bool silent, platform::Outcome<FollowedReply<platform::HttpResponse>> outcome, Done done);
  void evaluateManifest(bool silent, const std::string& body);
  void onPackage(VerifiedUpdate update, platform::Outcome<FollowedReply<platform::FileDownloadReply>> outcome,
                 Done done);
  void onVerified(platform::Outcome<std::filesystem::path> outcome, Done done);
  void endDownload(std::string note, Done done);

  Environment environment_;
  UpdateOrigin origin_;
  StrictOriginRedirectDelegate redirectDelegate_;
  // The download's file, from its creation until it goes to the verification worker.
  std::optional<DownloadFile> download_;
  platform::BlockingTask verifier_;
};

}  // namespace varnox
