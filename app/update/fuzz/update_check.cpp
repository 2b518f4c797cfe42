// The whole update check after the manifest arrives: its reading, the
// schema, the choice of this platform's release, the URL, name and size
// limits, the signature's Base64 and its Ed25519 check under the release
// key, the version comparison, and the note the user reads. The first byte
// picks the reply's status; the rest is the manifest, in which "$SIG"
// stands for the release key's genuine signature of the values the manifest
// lists for this platform, made from the six signed lines as the publisher
// writes them. A body beyond the manifest limit is refused as the real
// client refuses it.
//
// A release is offered exactly when every rule holds, the signature is
// genuine and the version is newer, and the offer holds what the manifest
// listed; every other outcome is the one note its first failed rule gives,
// a manifest that does not decode the decoder's own short text.
#include <cstdlib>
#include <future>

#include <boost/asio/post.hpp>

#include "app/update/UpdateChecker.hpp"
#include "core/codec/Base64.hpp"
#include "core/codec/JsonDecodeError.hpp"
#include "platform/crypto/Curve25519.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/http/HttpError.hpp"
#include "platform/text/UnicodeText.hpp"

using namespace varnox;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view host = "updates.example";
constexpr std::string_view label = "varnox-update-v1";
constexpr std::string_view current = "1.4.0";
constexpr std::size_t manifestLimit = 4096;
constexpr unsigned statuses[] = {200, 200, 200, 203, 404, 500};

platform::AsioMainExecutor& mainThread() {
  static auto* main = [] {
    auto* executor = new platform::AsioMainExecutor;
    executor->startThread();
    return executor;
  }();
  return *main;
}

const platform::Ed25519PrivateKey& releaseKey() {
  static const auto* key = new platform::Ed25519PrivateKey(platform::Ed25519PrivateKey::generate());
  return *key;
}

// The update host: one reply, held to the request's size limit as the real client holds it.
class ManifestHost final : public platform::HttpClient {
 public:
  ManifestHost(unsigned status, std::string body) : status_(status), body_(std::move(body)) {}

  void send(platform::HttpRequest request, Completion done) override {
    require(request.url == "https://" + std::string(host) + "/downloads/latest.json");
    boost::asio::post(platform::DispatchPool::shared().context(),
                      [status = status_, body = body_, limit = request.maxReplyBytes, done = std::move(done)] {
                        if (body.size() > limit) {
                          return done(platform::Outcome<platform::HttpResponse>::failure(
                              std::make_exception_ptr(platform::HttpError(platform::HttpError::Code::replyTooLarge))));
                        }
                        platform::HttpResponse response;
                        response.status = status;
                        response.body = body;
                        done(platform::Outcome<platform::HttpResponse>::success(std::move(response)));
                      });
  }

 private:
  unsigned status_;
  std::string body_;
};

class NoDownloads final : public platform::FileDownloadClient {
 public:
  void download(platform::FileDownloadRequest, Completion) override { std::abort(); }
};

class NoOpener final : public UpdateOpener {
 public:
  void open(const std::filesystem::path&, std::function<void(bool)>) override { std::abort(); }
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The six lines the publisher signs.
std::string signedLines(const std::string& version, const PlatformEntry& entry) {
  std::string digest(trimmed(entry.sha256));
  for (char& c : digest)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::string(label) + "\n" + std::string(trimmed(version)) + "\n" + std::string(UpdateChecker::platformKey) +
         "\n" + std::string(UpdateChecker::buildKind) + "\n" + digest + "\n" + std::to_string(entry.size) + "\n";
}

const PlatformEntry* thisPlatform(const UpdateManifestPayload& manifest) {
  auto found = manifest.platforms.find(std::string(UpdateChecker::platformKey));
  return found == manifest.platforms.end() ? nullptr : &found->second;
}

// The note and the offer the rules call for.
std::pair<std::string, std::optional<VerifiedUpdate>> expected(unsigned status, const std::string& body) {
  if (body.size() > manifestLimit)
    return {"Update check failed: " + std::string(platform::HttpError(platform::HttpError::Code::replyTooLarge).what()),
            std::nullopt};
  if (status < 200 || status > 299) return {"Could not reach " + std::string(host) + " updates.", std::nullopt};
  std::optional<UpdateManifestPayload> manifest;
  try {
    manifest = UpdateManifestPayload::read(body);
  } catch (const JsonDecodeError& error) {
    // The decoder's own text, which the user is shown: short and whole UTF-8, whatever the manifest holds.
    const std::string text = "Update check failed: " + std::string(error.what());
    require(text.size() <= 200 && platform::isValidUtf8(text));
    return {text, std::nullopt};
  }
  if (manifest->schemaVersion && *manifest->schemaVersion != 1)
    return {"Unsupported update manifest schema.", std::nullopt};
  const PlatformEntry* entry = thisPlatform(*manifest);
  if (entry == nullptr) return {"No Linux release listed.", std::nullopt};
  const UpdateOrigin origin{std::string(host)};
  std::optional<std::string> name = lastPathComponent(entry->url);
  if (!origin.confines(entry->url) || !name || !UpdateChecker::isSafePackageFilename(*name) || entry->size == 0 ||
      entry->size > UpdateChecker::maxDownloadBytes)
    return {"Rejected untrusted update URL or size.", std::nullopt};
  std::optional<Bytes> signature = base64Decode(entry->signature);
  const platform::Key32 key = releaseKey().publicKeyRaw();
  if (!signature || !platform::Ed25519PublicKey::fromRaw(key).isValidSignature(
                        *signature, asBytes(signedLines(manifest->version, *entry))))
    return {"Update manifest signature failed verification.", std::nullopt};
  if (!UpdateChecker::isNewerVersion(current, manifest->version))
    return {"Up to date (v" + std::string(current) + ")", std::nullopt};
  return {"Varnox " + manifest->version + " is available",
          VerifiedUpdate{manifest->version, manifest->notes.value_or(""), entry->url, entry->sha256, entry->size}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned status = statuses[data[0] % std::size(statuses)];
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (std::optional<UpdateManifestPayload> manifest = UpdateManifestPayload::decode(body)) {
    if (const PlatformEntry* entry = thisPlatform(*manifest)) {
      const std::string signature = base64Encode(releaseKey().sign(asBytes(signedLines(manifest->version, *entry))));
      for (std::size_t at = body.find("$SIG"); at != std::string::npos; at = body.find("$SIG", at + signature.size()))
        body.replace(at, 4, signature);
    }
  }

  UpdateChecker::Environment environment;
  environment.main = &mainThread();
  environment.updateHost = std::string(host);
  environment.embeddedPublicKeyB64 = base64Encode(releaseKey().publicKeyRaw());
  environment.signingLabel = std::string(label);
  environment.currentVersion = std::string(current);
  environment.http = std::make_shared<ManifestHost>(status, body);
  environment.downloads = std::make_shared<NoDownloads>();
  environment.opener = std::make_shared<NoOpener>();
  environment.maxManifestBytes = manifestLimit;
  std::shared_ptr<UpdateChecker> checker = UpdateChecker::create(std::move(environment));

  std::promise<std::pair<std::optional<std::string>, std::optional<VerifiedUpdate>>> ended;
  mainThread().post([&] {
    checker->checkForUpdates(false, [&] {
      auto seen = std::make_pair(checker->lastCheckedNote.get(), checker->availableUpdate.get());
      // Gone on the main thread, where it lives, before the harness goes on.
      checker.reset();
      ended.set_value(std::move(seen));
    });
  });
  std::future<std::pair<std::optional<std::string>, std::optional<VerifiedUpdate>>> outcome = ended.get_future();
  require(outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
  const auto [note, offer] = outcome.get();
  const auto [expectedNote, expectedOffer] = expected(status, body);
  require(note == expectedNote && offer == expectedOffer);
  return 0;
}
