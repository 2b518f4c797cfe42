/*
 * Looks for a newer release in a signed manifest and, when asked, downloads, verifies and opens
 * its package. A check runs from `checkForUpdates` through `onManifest` to `evaluateManifest`,
 * which sets `availableUpdate`; a download starts from that value and goes through `onPackage` and
 * `onVerified`. Completions from other threads post to the main executor and lock a weak pointer
 * there, so a result for a destroyed checker is dropped. `isChecking` and `isDownloading` shut out
 * a second run, so a path that sets one must also lead to its clearing.
 */
#include "app/update/UpdateChecker.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/update/UpdateError.hpp"
#include "app/update/UpdateVerification.hpp"
#include "core/cloud/VarnoxCloudConfig.hpp"
#include "core/codec/JsonDecodeError.hpp"
#include "platform/base/Check.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "platform/store/XdgDirectories.hpp"
#include "platform/text/UnicodeText.hpp"
#include "ui/common/UiText.hpp"

namespace varnox {
namespace {

using platform::Outcome;
namespace says = ui::text::update;

// sizeof counts the literal's closing null, hence 17.
static_assert(sizeof(VARNOX_UPDATE_SIGNING_LABEL) == 17, "the signing label has 16 characters");

// $XDG_CACHE_HOME, else the cache folder under $HOME; empty when neither is
// an absolute path, which the update folder then refuses.
std::filesystem::path userCacheDirectory() {
  // An unset, empty or relative value is passed over. With only HOME=/home/u set, the result is
  // /home/u/.cache.
  for (auto [variable, below] : {std::pair{"XDG_CACHE_HOME", ""}, std::pair{"HOME", ".cache"}}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && std::filesystem::path(value).is_absolute()) return std::filesystem::path(value) / below;
  }
  return {};
}

// Changes A to Z only, whatever the locale; other bytes stay as they are.
std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string updateFailed(const std::exception& error) { return says::failed(error.what()); }

bool isSuccess(unsigned status) { return status >= 200 && status <= 299; }

}  // namespace

UpdateChecker::Environment UpdateChecker::Environment::production(platform::MainExecutor& main) {
  Environment environment;
  environment.main = &main;
  environment.updateHost = VarnoxCloudConfig::runSetting("VARNOX_UPDATE_HOST", VARNOX_UPDATE_HOST);
  environment.embeddedPublicKeyB64 = VARNOX_UPDATE_PUBLIC_KEY;
  environment.signingLabel = VARNOX_UPDATE_SIGNING_LABEL;
  std::string version = VARNOX_APP_VERSION;
  environment.currentVersion = version.empty() ? "0.1.0" : version;
  std::filesystem::path cache = userCacheDirectory();
  // Without a cache directory the path stays empty. Checks still work, since only a download opens
  // the folder.
  if (!cache.empty()) environment.updateFolder = cache / platform::applicationFolderName / "VarnoxUpdates";
  environment.http = std::make_shared<platform::BeastHttpClient>();
  environment.downloads = std::make_shared<platform::BeastFileDownloadClient>();
  environment.opener = std::make_shared<XdgOpener>();
  return environment;
}

UpdateChecker& UpdateChecker::shared(platform::MainExecutor& main) {
  // Never released: late completions on other threads may still look for it
  // while the process exits.
  static auto* instance = new std::shared_ptr<UpdateChecker>(create(Environment::production(main)));
  // `main` takes effect on the first call only; this catches a later caller that passes a
  // different executor.
  VARNOX_CHECK((*instance)->environment_.main == &main);
  return **instance;
}

// The private constructor is out of make_shared's reach, hence the plain new. A shared_ptr must
// own the checker, or `weak_from_this` would give its callbacks nothing to lock.
std::shared_ptr<UpdateChecker> UpdateChecker::create(Environment environment) {
  VARNOX_CHECK(environment.main != nullptr && environment.http && environment.downloads && environment.opener);
  return std::shared_ptr<UpdateChecker>(new UpdateChecker(std::move(environment)));
}

// The observables are declared before `environment_`, so they read the parameter before it is
// moved from; `origin_` and `redirectDelegate_` come after it and use the members. Reordering the
// fields would break this.
UpdateChecker::UpdateChecker(Environment environment)
    : availableUpdate(*environment.main),
      isChecking(*environment.main, false),
      isDownloading(*environment.main, false),
      lastCheckedNote(*environment.main),
      environment_(std::move(environment)),
      origin_(environment_.updateHost),
      redirectDelegate_(origin_) {}

UpdateChecker::~UpdateChecker() {
  // Asked for before the join, so that the wait can be short if the worker heeds its stop token.
  verifier_.requestStop();
  verifier_.join();
}

void UpdateChecker::checkForUpdates(bool silent, Done done) {
  // A second caller's `done` runs at once and does not wait for the check under way.
  if (isChecking.get()) {
    if (done) done();
    return;
  }
  isChecking.set(true);
  platform::HttpRequest request;
  request.url = origin_.manifestURL();
  request.timeout = environment_.manifestDeadline;
  request.idleTimeout = environment_.manifestTimeout;
  request.maxReplyBytes = environment_.maxManifestBytes;
  getFollowingRedirects(environment_.http, std::move(request), redirectDelegate_,
                        [weak = weak_from_this(), main = environment_.main, silent,
                         done = std::move(done)](Outcome<FollowedReply<platform::HttpResponse>> outcome) mutable {
                          // The lock waits until the main thread is reached: a strong reference
                          // taken on a network thread could be the last one, and the destructor
                          // with its join would run there.
                          main->post([weak, silent, outcome = std::move(outcome), done = std::move(done)]() mutable {
                            if (auto self = weak.lock()) self->onManifest(silent, std::move(outcome), std::move(done));
                          });
                        });
}

void UpdateChecker::onManifest(bool silent, Outcome<FollowedReply<platform::HttpResponse>> outcome, Done done) {
  if (!outcome.ok()) {
    if (!silent) lastCheckedNote.set(says::checkFailed(describeFailure(outcome.error())));
  } else if (!isSuccess(outcome.get().reply.status) || !origin_.confines(outcome.get().url)) {
    // A refused redirect lands here too, as its 3xx status is no success. The address tested is
    // that of the last hop.
    if (!silent) lastCheckedNote.set(says::couldNotReach(origin_.host()));
  } else {
    evaluateManifest(silent, outcome.get().reply.body);
  }
  // Cleared after the offer and the note are set, so whoever sees the check end finds its result
  // in place.
  isChecking.set(false);
  if (done) done();
}

// Each failed test returns before `availableUpdate` is touched, so an earlier offer outlives a bad
// manifest. The offer changes only after the signature has passed.
void UpdateChecker::evaluateManifest(bool silent, const std::string& body) {
  auto note = [&](std::string text) {
    if (!silent) lastCheckedNote.set(std::move(text));
  };
  std::optional<UpdateManifestPayload> manifest;
  try {
    manifest = UpdateManifestPayload::read(body);
  } catch (const JsonDecodeError& error) {
    return note(says::checkFailed(error.what()));
  }
  // A manifest without a schema version is read as version 1.
  if (manifest->schemaVersion && *manifest->schemaVersion != 1) return note(std::string(says::unsupportedSchema));
  auto found = manifest->platforms.find(std::string(platformKey));
  if (found == manifest->platforms.end()) return note(std::string(says::noReleaseForPlatform));
  const PlatformEntry& entry = found->second;

  std::optional<std::string> fileName = lastPathComponent(entry.url);
  // Sizes from 1 to 157286400 bytes pass; 0 and 157286401 do not. The address is tested here
  // because it is not among the values the signature covers.
  if (!origin_.confines(entry.url) || !fileName || !isSafePackageFilename(*fileName) || entry.size == 0 ||
      entry.size > maxDownloadBytes) {
    return note(std::string(says::untrustedUrlOrSize));
  }
  if (!verifySignature(manifest->version, platformKey, entry.sha256, entry.signature, entry.size))
    return note(std::string(says::signatureFailed));

  // Numbers are compared, not text: 1.10.0 is newer than 1.2.0.
  if (isNewerVersion(currentVersion(), manifest->version)) {
    availableUpdate.set(
        VerifiedUpdate{manifest->version, manifest->notes.value_or(""), entry.url, entry.sha256, entry.size});
    // Set directly instead of through `note`, so that a silent check announces a release too.
    lastCheckedNote.set(says::available(manifest->version));
  } else {
    // An equal or older version withdraws an earlier offer, even in a silent check.
    availableUpdate.set(std::nullopt);
    note(says::upToDate(currentVersion()));
  }
}

void UpdateChecker::downloadAndOpenVerifiedUpdate(Done done) {
  // A copy, because a check may replace the offer while the download runs.
  std::optional<VerifiedUpdate> update = availableUpdate.get();
  if (!update || isDownloading.get()) {
    if (done) done();
    return;
  }
  // From here on each way out must clear the flag, through `endDownload` or `onVerified`;
  // otherwise no later download could start.
  isDownloading.set(true);
  lastCheckedNote.set(says::downloading(update->version));
  if (update->sizeBytes == 0 || update->sizeBytes > maxDownloadBytes)
    return endDownload(std::string(says::sizeOutsideLimits), std::move(done));

  platform::SysResult<std::shared_ptr<const UpdateFolder>> folder = UpdateFolder::open(environment_.updateFolder);
  if (!folder) {
    return endDownload(updateFailed(UpdateError::fileSystem(says::couldNotPrepareFolder, folder.error())),
                       std::move(done));
  }
  platform::SysResult<DownloadFile> file = DownloadFile::create(*folder);
  // The transfer writes through a descriptor of its own, which it closes
  // when it ends, whenever this side lets go of the file.
  auto writer = std::make_shared<platform::UniqueFd>(file ? ::dup(file->writeFd()) : -1);
  if (!*writer) {
    // Two failures meet here: the file could not be created, or its descriptor could not be
    // duplicated.
    std::error_code error = file ? platform::sysError(errno) : file.error();
    return endDownload(updateFailed(UpdateError::fileSystem(says::couldNotCreateDownload, error)), std::move(done));
  }
  // Kept in the checker while the transfer runs; `onPackage` takes it out again.
  download_.emplace(std::move(*file));

  platform::FileDownloadRequest request;
  request.url = update->downloadURL;
  request.timeout = environment_.downloadDeadline;
  request.idleTimeout = environment_.downloadTimeout;
  request.destination = writer->get();
  // The limit is the signed size, not the general maximum, so one byte too many already ends the
  // transfer. A shorter body is left to the verification, which gets the same size.
  request.maxBodyBytes = update->sizeBytes;
  downloadFollowingRedirects(
      environment_.downloads, std::move(request), redirectDelegate_,
      [weak = weak_from_this(), main = environment_.main, writer, update = *update,
       done = std::move(done)](Outcome<FollowedReply<platform::FileDownloadReply>> outcome) mutable {
        // The request held only the descriptor's number; the captured `writer` kept it open until
        // now. It is closed before the main thread can pass the file on for verification.
        writer->reset();
        main->post([weak, update = std::move(update), outcome = std::move(outcome), done = std::move(done)]() mutable {
          if (auto self = weak.lock()) self->onPackage(std::move(update), std::move(outcome), std::move(done));
        });
      });
}

void UpdateChecker::onPackage(VerifiedUpdate update, Outcome<FollowedReply<platform::FileDownloadReply>> outcome,
                              Done done) {
  // Leaves `download_` empty for the next download; from here the local variable owns the file.
  std::optional<DownloadFile> file = std::exchange(download_, std::nullopt);
  // Every failure removes the download before it is noted.
  auto fail = [&](std::string note) {
    file.reset();
    endDownload(std::move(note), std::move(done));
  };
  if (!outcome.ok()) {
    std::string note = says::failed(describeFailure(outcome.error()));
    try {
      // Rethrowing is how the stored exception's type is found out: a std::system_error is noted
      // as a failed write to disk, while anything else keeps the general note.
      std::rethrow_exception(outcome.error());
    } catch (const std::system_error& error) {
      note = updateFailed(UpdateError::fileSystem(says::couldNotWriteDownload, error.code()));
    } catch (...) {
    }
    return fail(std::move(note));
  }
  const FollowedReply<platform::FileDownloadReply>& followed = outcome.get();
  if (!isSuccess(followed.reply.head.status) || !origin_.confines(followed.url))
    return fail(std::string(says::downloadFailed));
  // An oversized body arrives as a successful outcome, so it has to be caught here.
  if (followed.reply.oversizeBytes)
    return fail(updateFailed(UpdateError::sizeMismatch(*followed.reply.oversizeBytes, update.sizeBytes)));

  // The listed digest may be padded or in capitals: " AB12 " becomes "ab12" for the comparison.
  std::string expectedDigest = asciiLowered(platform::trimWhiteSpace(update.sha256));
  std::optional<std::string> listedName = lastPathComponent(update.downloadURL);
  // If the listed name is unusable, version 1.4.0 gives Varnox-1.4.0.deb.
  std::string fileName = listedName && isSafePackageFilename(*listedName)
                             ? *listedName
                             : "Varnox-" + update.version + std::string(packageSuffix);
  // The version is the manifest's own text, so the built name is tested as well; one with a slash
  // in it is refused.
  if (!isSafePackageFilename(fileName)) return fail(updateFailed(UpdateError::unsafeFileName()));

  auto job = std::make_shared<VerificationRequest>(
      VerificationRequest{std::move(*file), update.sizeBytes, std::move(expectedDigest), std::move(fileName)});
  // `isDownloading` admits one download at a time, so the task replaced here has already delivered
  // its result. The request is moved out of `job`, so the worker function can run only once.
  verifier_ = platform::runBlocking<std::filesystem::path>(
      [job](std::stop_token stop) { return verifyAndPlace(std::move(*job), stop); },
      [weak = weak_from_this(), main = environment_.main,
       done = std::move(done)](Outcome<std::filesystem::path> verified) mutable {
        main->post([weak, verified = std::move(verified), done = std::move(done)]() mutable {
          if (auto self = weak.lock()) self->onVerified(std::move(verified), std::move(done));
        });
      });
}

void UpdateChecker::onVerified(Outcome<std::filesystem::path> outcome, Done done) {
  if (!outcome.ok()) return endDownload(says::failed(describeFailure(outcome.error())), std::move(done));
  std::filesystem::path package = outcome.get();
  lastCheckedNote.set(std::string(says::verifiedOpening));
  // Cleared before the desktop answers, so a new download may start meanwhile; `done` still waits
  // for the answer.
  isDownloading.set(false);
  environment_.opener->open(package, [weak = weak_from_this(), main = environment_.main, package,
                                      done = std::move(done)](bool opened) mutable {
    main->post([weak, opened, package, done = std::move(done)] {
      auto self = weak.lock();
      if (!self) return;
      // A later check or download may have written its own note meanwhile.
      if (!opened && self->lastCheckedNote.get() == std::optional<std::string>(says::verifiedOpening)) {
        // The note names the package's path, so that the user can open it by hand.
        self->lastCheckedNote.set(says::noInstaller(package.string()));
      }
      if (done) done();
    });
  });
}

// `done` comes last, when the flag is already clear, so it may start another download at once.
void UpdateChecker::endDownload(std::string note, Done done) {
  lastCheckedNote.set(std::move(note));
  isDownloading.set(false);
  if (done) done();
}

}  // namespace varnox
