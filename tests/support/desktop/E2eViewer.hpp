#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/Uuid.hpp"
#include "platform/audio/OpusPacketDecoder.hpp"
#include "platform/audio/PulseMonitorRecorder.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "tests/support/Recorder.hpp"
#include "tests/support/pulse/ToneAnalysis.hpp"
#include "tests/support/testhost/TestHostProcess.hpp"
#include "viewer/client/VarnoxClient.hpp"
#include "viewer/session/OpusAudioPlayer.hpp"
#include "viewer/session/VideoDecoder.hpp"

namespace varnox::test {

using namespace std::chrono_literals;

// Generous: the host and the viewer run with sanitizers on a shared machine.
inline constexpr std::chrono::milliseconds patience = 30s;

// The colour at one place of a decoded picture, as the decoder gave it.
struct Sample {
  int y = 0, cb = 0, cr = 0;
  // Mostly red, or mostly blue, in BT.709 of either range.
  bool reddish() const { return cr > 190 && cb < 140; }
  bool bluish() const { return cb > 190 && cr < 140; }
};

// What a viewer saw and heard.
class Seen : public Recorder {
 public:
  Seen() : Recorder(patience) {}

  std::vector<ConnectionPhase> phases;
  std::int64_t framesReceived = 0;
  std::int64_t framesDecoded = 0;
  // The centre of the left half of the screen, where the tests paint.
  std::optional<Sample> lastSample;
  // Called with each decoded picture and when it was decoded, under the lock.
  std::function<void(const DecodedFrame&, std::chrono::steady_clock::time_point)> watch;
  std::optional<std::uint32_t> firstFrameId;
  std::uint32_t lastFrameId = 0;
  std::int64_t audioPackets = 0;
  // The loudest sample of the packets received, decoded apart from the player.
  float audioPeak = 0;
  std::vector<std::string> clipboards;
  std::vector<Bytes> clipboardImages;
  std::vector<FileTransferAck> fileAcks;
  int lockRequests = 0;
  std::vector<std::optional<std::string>> lockErrors;
  int unlocks = 0;
  std::vector<std::string> errors;
  // The host's bitrate as its latest session status gave it; 0 before any.
  std::int64_t bitrateKbps = 0;
  // The loss of each feedback window as the statistics delivered it, in percent.
  std::vector<double> lossPercents;
};

inline Sample sampleAt(const platform::DecodedPicture& picture, int x, int y) {
  const int chromaX = x * picture.planeWidth(1) / picture.width();
  const int chromaY = y * picture.planeHeight(1) / picture.height();
  return {picture.plane(0)[y * picture.stride(0) + x], picture.plane(1)[chromaY * picture.stride(1) + chromaX],
          picture.plane(2)[chromaY * picture.stride(2) + chromaX]};
}

// A viewer on the viewer's desktop: the real client, its frames decoded by
// the real decoder and its sound played into the desktop's null sink by the
// real player, as the session does. Made on a thread of the viewer's
// network namespace, so that the client's sockets cross the path.
class E2eViewer {
 public:
  E2eViewer(const std::string& soundServer, ClientTunables tunables)
      : identity_(Uuid::random().lowerText(), platform::Ed25519PrivateKey::generate()),
        audio_(std::make_unique<OpusAudioPlayer>(soundServer)) {
    main_->startThread();
    decoder_->setCallbacks({[seen = seen_](DecodedFrame frame) {
                              if (!frame.picture) return;
                              const Sample sample =
                                  sampleAt(*frame.picture, frame.picture->width() / 4, frame.picture->height() / 2);
                              const auto decodedAt = std::chrono::steady_clock::now();
                              seen->record([&] {
                                ++seen->framesDecoded;
                                seen->lastSample = sample;
                                if (seen->watch) seen->watch(frame, decodedAt);
                              });
                            },
                            [clientRef = clientRef_] {
                              if (auto client = clientRef->lock()) client->requestIdr();
                            },
                            nullptr});
    VarnoxClient::Environment environment;
    environment.main = main_.get();
    environment.identity = identitySource();
    environment.tunables = tunables;
    tunables_ = tunables;
    client_ = VarnoxClient::create(std::move(environment));
    *clientRef_ = client_;
    VarnoxClient::Callbacks c;
    auto seen = seen_;
    c.onPhaseChanged = [seen](const ConnectionPhase& phase) { seen->record([&] { seen->phases.push_back(phase); }); };
    c.onStatsChanged = [seen](const SessionStats& stats) {
      seen->record([&] {
        seen->bitrateKbps = stats.bitrateKbps;
        seen->lossPercents.push_back(stats.lossPct);
      });
    };
    c.onVideoFrame = [decoder = decoder_.get(), seen](ReassembledVideoFrame frame) {
      seen->record([&] {
        ++seen->framesReceived;
        if (!seen->firstFrameId) seen->firstFrameId = frame.frameId;
        seen->lastFrameId = frame.frameId;
      });
      decoder->decode(std::move(frame));
    };
    c.onAudioPacket = [audio = audio_.get(), checker = checker_, seen](Bytes packet, std::uint64_t) {
      std::optional<int> frames = checker->decoder->decode(packet, checker->samples);
      const float peak = frames ? peakOf(std::span<const float>(checker->samples.data(), *frames * 2)) : 0.0f;
      seen->record([&] {
        ++seen->audioPackets;
        seen->audioPeak = std::max(seen->audioPeak, peak);
      });
      audio->enqueueOpusPacket(std::move(packet));
    };
    c.onRemoteClipboard = [seen](const std::string& text) { seen->record([&] { seen->clipboards.push_back(text); }); };
    c.onRemoteClipboardImage = [seen](const Bytes& png) {
      seen->record([&] { seen->clipboardImages.push_back(png); });
    };
    c.onFileAck = [seen](const FileTransferAck& ack) { seen->record([&] { seen->fileAcks.push_back(ack); }); };
    c.onHostLockRequired = [seen](const std::optional<std::string>& error) {
      seen->record([&] {
        ++seen->lockRequests;
        seen->lockErrors.push_back(error);
      });
    };
    c.onHostUnlocked = [seen] { seen->record([&] { ++seen->unlocks; }); };
    c.onErrorMessage = [seen](const std::string& text) { seen->record([&] { seen->errors.push_back(text); }); };
    client_->setCallbacks(std::move(c));
    audio_->start();
  }

  // Ends without a goodbye, as a viewer whose process is killed: the
  // client's destructor closes its sockets and sends nothing.
  ~E2eViewer() {
    std::weak_ptr<VarnoxClient> gone = client_;
    client_.reset();
    // Tasks of the client may hold it a moment longer; one that holds it
    // for good is a fault of its own, which ends the run rather than hang it.
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!gone.expired() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    if (!gone.expired()) {
      // Its tasks would still post to the main loop and the decoder that go
      // with the viewer: the run ends here, with the reason.
      std::cerr << "the viewer's client is still held " << patience.count() << " ms after its last owner let go\n";
      std::abort();
    }
    decoder_->drain();
    audio_->stop();
    main_->stop();
  }
  E2eViewer(const E2eViewer&) = delete;
  E2eViewer& operator=(const E2eViewer&) = delete;

  // Copies of this viewer's identity, for tasks that may outlive it.
  std::function<ClientIdentity()> identitySource() const {
    return [clientId = identity_.clientId, seed = identity_.key.seed()] {
      return ClientIdentity{clientId, platform::Ed25519PrivateKey::fromSeed(seed)};
    };
  }

  // Pairs by the PIN of the pairing line, as the direct pairing sheet does
  // with the link; the profile to connect with, or the failure's text.
  platform::Outcome<HostProfile> pair(const TestHostProcess::Pairing& pairing, const std::string& pin) {
    std::promise<platform::Outcome<HostProfile>> done;
    VarnoxClient::pair(
        pairing.link.host, pairing.link.port, pin, pairing.link.serverPubB64, "E2E Viewer",
        [&done](platform::Outcome<HostProfile> outcome) { done.set_value(std::move(outcome)); },
        PairingEnvironment{identitySource(), tunables_});
    return done.get_future().get();
  }

  // 1920×1080 H.264 with sound; the bitrate fixed unless `autoBitrate`,
  // which a user's settings have by default.
  static InitialStreamRequest request(int fps = 60, int bitrateKbps = 8000, bool autoBitrate = false) {
    return InitialStreamRequest(1920, 1080, 1.0, fps, VideoCodec::h264420, bitrateKbps, autoBitrate, true, false,
                                false);
  }

  VarnoxClient& client() { return *client_; }
  Seen& seen() { return *seen_; }

  bool waitForPhase(ConnectionPhase::Case kind, std::chrono::milliseconds limit = patience) {
    return seen_->waitFor([&] { return !seen_->phases.empty() && seen_->phases.back().kind() == kind; }, limit);
  }
  std::vector<ConnectionPhase> phases() {
    return seen_->read([&] { return seen_->phases; });
  }
  // Waits until a picture decoded after this call shows what `looks` wants.
  bool waitForPicture(const std::function<bool(const Sample&)>& looks, std::chrono::milliseconds limit = patience) {
    const std::int64_t after = seen_->read([&] { return seen_->framesDecoded; });
    return seen_->waitFor(
        [&] { return seen_->framesDecoded > after && seen_->lastSample && looks(*seen_->lastSample); }, limit);
  }

 private:
  struct Identity {
    Identity(std::string id, platform::Ed25519PrivateKey privateKey)
        : clientId(std::move(id)), key(std::move(privateKey)) {}
    std::string clientId;
    platform::Ed25519PrivateKey key;
  };

  Identity identity_;
  ClientTunables tunables_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::unique_ptr<platform::AsioMainExecutor> main_ = std::make_unique<platform::AsioMainExecutor>();
  std::unique_ptr<VideoDecoder> decoder_ = std::make_unique<VideoDecoder>();
  struct Checker {
    std::unique_ptr<platform::OpusPacketDecoder> decoder = platform::OpusPacketDecoder::create(48000, 2);
    std::vector<float> samples = std::vector<float>(platform::OpusPacketDecoder::maxFramesPerPacket * 2);
  };
  std::shared_ptr<Checker> checker_ = std::make_shared<Checker>();
  std::unique_ptr<OpusAudioPlayer> audio_;
  std::shared_ptr<std::weak_ptr<VarnoxClient>> clientRef_ = std::make_shared<std::weak_ptr<VarnoxClient>>();
  std::shared_ptr<VarnoxClient> client_;
};

// Listens to a sound server's null sink, as one hears a speaker: the tone
// in what it plays, within the time given.
inline bool hearsTone(const std::string& soundServer, double hertz, std::chrono::milliseconds limit = patience) {
  std::mutex mutex;
  std::vector<float> recorded;
  std::string whyNot;
  auto recorder = platform::PulseMonitorRecorder::start(
      soundServer,
      [&](std::span<const float> samples, std::chrono::nanoseconds) {
        std::lock_guard lock(mutex);
        recorded.insert(recorded.end(), samples.begin(), samples.end());
      },
      nullptr, whyNot);
  if (!recorder) return false;
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  std::size_t checked = 0;
  constexpr std::size_t block = 48000 / 5 * 2;
  while (std::chrono::steady_clock::now() < giveUp) {
    std::vector<float> next;
    {
      std::lock_guard lock(mutex);
      if (recorded.size() >= checked + block)
        next.assign(recorded.begin() + checked, recorded.begin() + checked + block);
    }
    if (next.empty()) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    checked += block;
    if (peakOf(next) > 0.05f && std::abs(toneFrequency(next, 2, 48000) - hertz) < hertz * 0.05) return true;
  }
  return false;
}

}  // namespace varnox::test
