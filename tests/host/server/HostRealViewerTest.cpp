#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "core/codec/Base64.hpp"
#include "host/server/HostTexts.hpp"
#include "platform/base/Error.hpp"
#include "tests/host/server/HostServerHarness.hpp"
#include "tests/viewer/client/ClientHarness.hpp"
#include "viewer/client/VarnoxClientError.hpp"

// The host server against the viewer's own connection code: pairing, the
// signed handshake, the access PIN, a takeover, files and media, each as the
// viewer application drives them.
namespace varnox::test {
namespace {

// How one pairing of the real viewer ended.
struct Paired {
  std::optional<HostProfile> profile;
  std::string domain;
  int code = 0;
  std::string text;
};

Paired pairViewer(ClientRig& rig, std::uint16_t port, const std::string& pin) {
  PairingEnvironment environment;
  environment.identity = [identity = rig.identity] { return identity->get(); };
  auto promise = std::make_shared<std::promise<Paired>>();
  std::future<Paired> result = promise->get_future();
  VarnoxClient::pair(
      "127.0.0.1", port, pin, std::nullopt, "Test Viewer",
      [promise](platform::Outcome<HostProfile> outcome) {
        Paired paired;
        try {
          paired.profile = outcome.get();
        } catch (const DomainError& error) {
          paired.domain = error.domain();
          paired.code = error.code();
          paired.text = error.what();
        }
        promise->set_value(std::move(paired));
      },
      environment);
  if (result.wait_for(hostPatience) != std::future_status::ready) throw std::runtime_error("pairing never ended");
  return result.get();
}

// A listening host with recording media objects, and viewers made to meet it.
class HostRealViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { host.startListening(); }

  std::uint16_t controlPort() {
    return onMain([&] { return host.server->controlPort(); });
  }
  std::uint16_t mediaPort() {
    return onMain([&] { return host.server->mediaPort(); });
  }

  // A viewer paired through a pairing window of its own.
  std::unique_ptr<ClientRig> pairedViewer(HostProfile& profile) {
    auto rig = std::make_unique<ClientRig>();
    Paired paired = pairViewer(*rig, controlPort(), host.openPairingWindow());
    if (!paired.profile) throw std::runtime_error("pairing failed: " + paired.text);
    profile = *paired.profile;
    return rig;
  }

  // A paired viewer with its session connected.
  std::unique_ptr<ClientRig> connectedViewer() {
    HostProfile profile;
    std::unique_ptr<ClientRig> rig = pairedViewer(profile);
    rig->client->connect(profile, defaultRequest());
    if (!rig->waitForPhase(ConnectionPhase::Case::connected)) throw std::runtime_error("never connected");
    return rig;
  }

  bool logged(const std::string& line) {
    return eventually([&] { return host.log->count(line) > 0; });
  }
  bool loggedStartingWith(const std::string& prefix) {
    return eventually([&] {
      for (const std::string& line : host.log->lines())
        if (line.starts_with(prefix)) return true;
      return false;
    });
  }

  HostServerHarness host;
};

TEST_F(HostRealViewerTest, PairsByPinAndConnectsThroughTheSignedHandshake) {
  const std::string pin = host.openPairingWindow();
  ClientRig rig;
  Paired wrong = pairViewer(rig, controlPort(), pin == "000000" ? "000001" : "000000");
  EXPECT_FALSE(wrong.profile);
  EXPECT_EQ(wrong.domain, "Varnox");
  EXPECT_EQ(wrong.code, VarnoxClientError::pairingConfirmationCode);
  EXPECT_EQ(wrong.text, HostTexts::invalidPairingPin);

  // The window stays open after one wrong attempt.
  Paired paired = pairViewer(rig, controlPort(), pin);
  ASSERT_TRUE(paired.profile) << paired.text;
  EXPECT_EQ(paired.profile->name, "Test Host");
  EXPECT_EQ(paired.profile->tcpPort, controlPort());
  EXPECT_EQ(paired.profile->udpPort, mediaPort());
  EXPECT_EQ(host.server->pairedPeerIds().get(), std::vector<std::string>{rig.identity->clientId()});
  EXPECT_FALSE(host.server->activePairingPin().get());

  // Expecting another host key, the viewer gives up at the host's signature
  // and is never admitted.
  rig.client->setAutoReconnectEnabled(false);
  HostProfile otherKey = *paired.profile;
  otherKey.serverEd25519PubB64 = base64Encode(platform::Ed25519PrivateKey::generate().publicKeyRaw());
  rig.client->connect(otherKey, defaultRequest());
  ASSERT_TRUE(rig.waitForPhase(ConnectionPhase::Case::failed));
  EXPECT_FALSE(host.server->activeClientId().get());

  rig.client->connect(*paired.profile, defaultRequest());
  ASSERT_TRUE(rig.waitForPhase(ConnectionPhase::Case::connected));
  EXPECT_TRUE(eventually([&] { return host.server->activeClientId().get() == rig.identity->clientId(); }));
  EXPECT_EQ(host.server->activeTransportTier().get(), "lan");
  // The viewer's start_session reaches the capture.
  EXPECT_TRUE(loggedStartingWith("capture.start"));

  // A viewer the host has never paired is told so in the host's words.
  ClientRig stranger;
  stranger.client->setAutoReconnectEnabled(false);
  stranger.client->connect(*paired.profile, defaultRequest());
  ASSERT_TRUE(stranger.waitForPhase(ConnectionPhase::Case::failed));
  EXPECT_NE(stranger.phases().back().message().find(HostTexts::notPaired), std::string::npos)
      << stranger.phases().back().message();

  rig.drainMain();
  EXPECT_EQ(rig.phases().back().kind(), ConnectionPhase::Case::connected);
  EXPECT_EQ(host.server->activeClientId().get(), rig.identity->clientId());
  EXPECT_EQ(host.log->count("media.make"), 1u);
}

TEST_F(HostRealViewerTest, TheAccessPinHoldsTheSessionUntilTheViewerUnlocksIt) {
  onMain([&] { host.server->setAccessPin("2468"); });
  std::unique_ptr<ClientRig> rig = connectedViewer();
  Reports& reports = *rig->reports;
  // The lock is announced, and the viewer's start_session is answered with it.
  ASSERT_TRUE(reports.waitFor([&] { return reports.lockRequests.size() >= 2; }));
  EXPECT_EQ(reports.read([&] { return reports.lockRequests[0]; }), std::nullopt);
  EXPECT_EQ(reports.read([&] { return reports.lockRequests[1]; }), std::nullopt);

  const std::string incorrect(HostTexts::incorrectAccessPin);
  rig->client->sendUnlockHost("1357");
  // The host answers once its clock has moved on by the wrong PIN's delay.
  ASSERT_TRUE(eventually([&] {
    host.clock.advance(20ms);
    return reports.read([&] {
      return !reports.errors.empty() && !reports.lockRequests.empty() && reports.lockRequests.back() == incorrect;
    });
  }));
  EXPECT_EQ(reports.read([&] { return reports.errors; }), std::vector<std::string>{incorrect});
  EXPECT_EQ(host.log->count("clipboard.watch"), 0u);
  for (const std::string& line : host.log->lines()) EXPECT_FALSE(line.starts_with("capture.start")) << line;

  rig->client->sendUnlockHost("2468");
  ASSERT_TRUE(reports.waitFor([&] { return reports.unlocks == 1; }));
  // Unlocked, the viewer states its stream again and the host starts it.
  EXPECT_TRUE(loggedStartingWith("capture.start"));
  EXPECT_TRUE(logged("clipboard.watch"));
}

// The host's goodbye keeps the viewer it ended away, reconnection on or not:
// the one taken over, and the one the host's user disconnects, come back
// only when their users retry.
TEST_F(HostRealViewerTest, AViewerTheHostEndsStaysAwayUntilItsUserRetries) {
  const ConnectionPhase ended = ConnectionPhase::failed("The host ended the session.");
  auto endedAfterConnecting = [&](ClientRig& rig) {
    std::vector<ConnectionPhase> phases = rig.phases();
    return std::vector<ConnectionPhase>(std::find(phases.rbegin(), phases.rend(), ConnectionPhase::connected()).base(),
                                        phases.end()) == std::vector<ConnectionPhase>{ended};
  };
  std::unique_ptr<ClientRig> first = connectedViewer();
  std::unique_ptr<ClientRig> second = connectedViewer();
  EXPECT_TRUE(first->reports->waitFor([&] { return first->reports->phases.back() == ended; }));
  EXPECT_TRUE(eventually([&] { return host.server->activeClientId().get() == second->identity->clientId(); }));
  EXPECT_TRUE(logged("input.releaseAll")) << "the first session's input is let go";
  first->drainMain();
  EXPECT_TRUE(endedAfterConnecting(*first)) << "no reconnecting";

  // Retry takes the host back, and the second viewer is the one ended.
  first->client->reconnectIfPossible();
  ASSERT_TRUE(first->waitForPhase(ConnectionPhase::Case::connected));
  EXPECT_TRUE(second->reports->waitFor([&] { return second->reports->phases.back() == ended; }));
  second->drainMain();
  EXPECT_TRUE(endedAfterConnecting(*second));

  // The host's Disconnect Client.
  onMain([&] { host.server->kickActiveClient(); });
  EXPECT_TRUE(first->reports->waitFor([&] { return first->reports->phases.back() == ended; }));
  first->drainMain();
  EXPECT_TRUE(endedAfterConnecting(*first));

  // An access PIN set while a viewer watches ends its session without a
  // goodbye: the viewer comes back by itself and meets the PIN.
  first->client->reconnectIfPossible();
  ASSERT_TRUE(first->waitForPhase(ConnectionPhase::Case::connected));
  onMain([&] { host.server->setAccessPin("2468"); });
  Reports& reports = *first->reports;
  EXPECT_TRUE(reports.waitFor([&] { return !reports.lockRequests.empty(); }));
}

TEST_F(HostRealViewerTest, FilesSentByTheViewerLandInTheDownloadFolderAndReplaceNothing) {
  std::unique_ptr<ClientRig> rig = connectedViewer();
  ScratchFolder outbox;
  const std::filesystem::path file = outbox.path() / "report.txt";
  std::string content(300 * 1024, '\0');
  std::mt19937 random(3);
  for (char& c : content) c = static_cast<char>('a' + random() % 26);
  std::ofstream(file, std::ios::binary) << content;

  Reports& reports = *rig->reports;
  rig->client->sendFile(file, false);
  ASSERT_TRUE(reports.waitFor([&] { return reports.fileAcks.size() == 1; }));
  rig->client->sendFile(file, false);
  ASSERT_TRUE(reports.waitFor([&] { return reports.fileAcks.size() == 2; }));

  const auto acks = reports.read([&] { return reports.fileAcks; });
  const std::filesystem::path folder = host.folder.path() / "Downloads" / "Varnox";
  for (const FileTransferAck& ack : acks) {
    ASSERT_TRUE(ack.ok) << ack.error.value_or("");
    ASSERT_TRUE(ack.savedPath);
    EXPECT_EQ(std::filesystem::path(*ack.savedPath).parent_path(), folder);
    std::ifstream saved(*ack.savedPath, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), content);
  }
  EXPECT_EQ(*acks[0].savedPath, (folder / "report.txt").string());
  EXPECT_EQ(*acks[1].savedPath, (folder / "report (1).txt").string());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}

TEST_F(HostRealViewerTest, MediaReachesTheViewerAndItsRequestsReachTheMedia) {
  std::unique_ptr<ClientRig> rig = connectedViewer();
  // The viewer's bind latches its media flow and asks for a key frame.
  ASSERT_TRUE(logged("encoder.idr"));
  std::shared_ptr<HostMediaEvents> media = host.media->lastEvents().lock();
  ASSERT_TRUE(media);

  EncodedFrame frame;
  frame.frameId = 1;
  frame.isKeyframe = true;
  frame.codec = VideoCodec::h264420;
  frame.width = 1920;
  frame.height = 1080;
  frame.annexBData.resize(60'000);
  std::mt19937 random(5);
  for (auto& byte : frame.annexBData) byte = static_cast<std::uint8_t>(random());
  media->encodedFrame(std::make_shared<const EncodedFrame>(frame));
  media->opusPacket(Bytes{7, 8, 9}, 4242);
  media->cursorPosition(true, 0.5f, 0.25f);

  Reports& reports = *rig->reports;
  ASSERT_TRUE(reports.waitFor([&] { return !reports.frames.empty() && !reports.audio.empty(); }));
  const ReassembledVideoFrame arrived = reports.read([&] { return reports.frames.front(); });
  EXPECT_TRUE(arrived.isKeyframe);
  EXPECT_EQ(arrived.codec, VideoCodec::h264420);
  EXPECT_EQ(arrived.width, 1920);
  EXPECT_EQ(arrived.height, 1080);
  EXPECT_EQ(arrived.data, frame.annexBData);
  EXPECT_EQ(reports.read([&] { return reports.audio.front(); }), std::make_pair(Bytes{7, 8, 9}, std::uint64_t{4242}));
  EXPECT_TRUE(reports.waitFor([&] { return !reports.cursorPositions.empty(); }));

  // What the viewer asks for while it watches: fast pointer motion, another
  // codec and bitrate, another size.
  rig->client->sendFastPointerRel(3, 4);
  EXPECT_TRUE(logged("input.rel 3 4"));
  // The encoder is given the bitrate less what the sound keeps.
  rig->client->updateStreamConfig(VideoCodec::h264420, 5000, true, false, std::nullopt, std::nullopt, false);
  EXPECT_TRUE(logged("encoder.configure h264_420 4904 60"));
  rig->client->resizeDisplay(1280, 720, 1.0, 30);
  EXPECT_TRUE(logged("displays.ensure 1280x720 @1 30 virtual 0"));
  EXPECT_TRUE(logged("capture.start 1 1920x1080 fps 30 audio 1 cursor 0"));
}

}  // namespace
}  // namespace varnox::test
