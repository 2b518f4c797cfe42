/*
 * Streams real video, sound and cursor positions from private X and sound servers through the host
 * to a viewer. RealHost pairs and authenticates a scripted viewer, then opens its media socket
 * with the session's identifier and keys. MediaWatch reads that socket and hands back key frames
 * of the wanted codec and size, which ffprobe examines. The last test uses the viewer's own client
 * in place of the scripted one. Tests are skipped where a server they need is unavailable.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>

#include "core/base/ByteReader.hpp"
#include "core/media/FloatBits.hpp"
#include "core/media/VideoReassembler.hpp"
#include "host/server/SystemHostMediaFactory.hpp"
#include "tests/host/media/VideoChecks.hpp"
#include "tests/host/server/HostServerHarness.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/pulse/PulseServer.hpp"
#include "tests/support/pulse/TonePlayer.hpp"
#include "tests/support/viewer/ScriptedMediaSocket.hpp"
#include "tests/support/x11/XorgDummyServer.hpp"
#include "tests/support/x11/XvfbServer.hpp"
#include "tests/viewer/client/ClientHarness.hpp"

namespace varnox::test {
namespace {

// What the viewer's media socket hears: video frames put together by the
// viewer's own reassembler, and the audio and cursor datagrams.
class MediaWatch {
 public:
  // Only a reference is kept, so the socket must outlive the watch.
  explicit MediaWatch(ScriptedMediaSocket& socket) : socket_(socket) {}

  // The first complete key frame of this codec and size, within 30 s.
  std::optional<ReassembledVideoFrame> keyFrame(VideoCodec codec, int width, int height) {
    return keyFrameBefore(std::chrono::steady_clock::now() + 30s, codec, width, height);
  }

  // Listens on until the condition holds of what was heard, for up to 30 s.
  template <typename F>
  bool until(F condition) {
    // Listens in slices of 100 ms and looks at the condition between them. The calls are made for
    // what they record in audio and cursors: a size of 0 by 0 matches no real frame, so a key
    // frame does not end a slice early. Video heard meanwhile is dropped.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (!condition() && std::chrono::steady_clock::now() < giveUp)
      keyFrameBefore(std::chrono::steady_clock::now() + 100ms, VideoCodec::hevc444, 0, 0);
    // Asked once more, because the last slice may have brought what was missing just as the time
    // ran out.
    return condition();
  }

  struct Cursor {
    bool visible;
    float x, y;
  };
  int audio = 0;
  std::vector<Cursor> cursors;

 private:
  // Takes in datagrams until a key frame fits or the time is up, and counts sound and cursor
  // reports on the way. Both searches share this loop and its reassembler, so fragments that
  // arrived in one call can complete a frame in the next.
  std::optional<ReassembledVideoFrame> keyFrameBefore(std::chrono::steady_clock::time_point giveUp, VideoCodec codec,
                                                      int width, int height) {
    while (std::chrono::steady_clock::now() < giveUp) {
      // A short wait, so that the time limit is looked at again even when nothing arrives.
      std::optional<UdpCrypto::Opened> datagram = socket_.receive(100ms);
      if (!datagram) continue;
      ReassemblyResult result;
      if (datagram->kind == UdpKind::videoFrag) result = reassembler_.push(datagram->plaintext);
      if (datagram->kind == UdpKind::videoFec) result = reassembler_.pushFec(datagram->plaintext);
      if (datagram->kind == UdpKind::audioOpus) ++audio;
      // Nine bytes are one visibility flag and two big-endian floats of four bytes each. A report
      // of another size is ignored.
      if (datagram->kind == UdpKind::cursorPos && datagram->plaintext.size() == 9) {
        ByteReader reader(ByteView(datagram->plaintext).subspan(1));
        const float x = readFloatBE(reader).value_or(-1);
        cursors.push_back({datagram->plaintext[0] == 1, x, readFloatBE(reader).value_or(-1)});
      }
      const std::optional<ReassembledVideoFrame>& frame = result.frame;
      // Key frames of another codec or size are passed over, so what is left of the old stream
      // after a switch cannot be taken for the new one.
      if (frame && frame->isKeyframe && frame->codec == codec && frame->width == width && frame->height == height)
        return frame;
    }
    return std::nullopt;
  }

  ScriptedMediaSocket& socket_;
  VideoReassembler reassembler_;
};

// What ffprobe reads in a frame the viewer put together.
Probe probed(const ReassembledVideoFrame& frame) {
  EncodedFrame encoded;
  encoded.codec = frame.codec;
  encoded.annexBData = frame.data;
  return probe({encoded});
}

// A host with the real media objects of this machine's kind on a private X
// server and sound server, and one authenticated viewer with its media socket.
struct RealHost {
  RealHost(const std::string& xDisplay, const std::string& audioServer, bool virtualDisplays)
      : host(10s, std::make_shared<SystemHostMediaFactory>(testMain(),
                                                           SystemHostMediaFactory::Options{xDisplay, audioServer})) {
    // Set before the host listens, so the choice stands before a viewer can start a session.
    onMain([&] { host.server->setUseVirtualDisplay(virtualDisplays); });
    host.startListening();
    ScriptedViewer::Identity identity = host.pairedIdentity("real-viewer");
    viewer.emplace(host.viewer());
    // Fatal gtest assertions cannot be used in a constructor, so a failed handshake throws, which
    // gtest reports as a failure of the test.
    if (!viewer->authenticate(identity).ok()) throw std::runtime_error("not authenticated");
    media.emplace(onMain([&] { return host.server->mediaPort(); }), viewer->sessionId(), *viewer->keys());
    media->sendBind();
    watch.emplace(*media);
  }

  // If no status comes within 20 s the result is a JSON null, and comparing one of its fields then
  // fails without throwing.
  nlohmann::json statusAfter(const nlohmann::json& message) {
    viewer->sendSealed(message);
    return viewer->readSealedOfType("session_status", 20s).value_or(nullptr);
  }

  // Members are destroyed in reverse order: the watch goes before the socket it refers to, and the
  // host goes last.
  HostServerHarness host;
  std::optional<ScriptedViewer> viewer;
  std::optional<ScriptedMediaSocket> media;
  std::optional<MediaWatch> watch;
};

TEST(HostRealMediaTest, APinnedDisplayIsCapturedWhereInputLandsWithSoundAndTheCursor) {
  if (auto reason = XvfbServer::unavailableReason()) GTEST_SKIP() << *reason;
  if (auto reason = PulseServer::unavailableReason()) GTEST_SKIP() << *reason;
  XvfbServer xvfb;
  ScreenPainter painter(xvfb.display());
  painter.window(1280, 200, 640, 480, 0x3060c0);
  // The monitor covers the same rectangle as the painted window, up to the right edge of a screen
  // 1920 wide (1280 + 640). Its identifier comes back below in the display list and in the
  // connector name.
  const auto side = static_cast<std::uint32_t>(painter.addMonitor("VarnoxSide", 1280, 200, 640, 480));
  PulseServer pulse;
  TonePlayer tone(pulse.server(), 440, 0.25f);
  RealHost real(xvfb.display(), pulse.server(), false);

  // No size is asked for, so the stream takes that of the whole screen, 1920 by 1080.
  nlohmann::json status = real.statusAfter(
      {{"type", "start_session"}, {"codec", "h264_420"}, {"bitrate_kbps", 3000}, {"auto_bitrate", false}});
  EXPECT_EQ(status["active_width"], 1920);
  EXPECT_EQ(status["active_height"], 1080);
  EXPECT_EQ(status["display_connector"], "Linux-Display");
  EXPECT_EQ(status["bitrate_kbps"], 3000);
  std::optional<ReassembledVideoFrame> whole = real.watch->keyFrame(VideoCodec::h264420, 1920, 1080);
  ASSERT_TRUE(whole);
  Probe first = probed(*whole);
  EXPECT_EQ(first.codec, "h264");
  EXPECT_EQ(first.width, 1920);
  EXPECT_EQ(first.height, 1080);

  // The list names the displays by the identifiers the capture takes.
  real.viewer->sendSealed({{"type", "list_displays"}});
  nlohmann::json list = real.viewer->readSealedOfType("display_list").value_or(nullptr);
  ASSERT_EQ(list["displays"].size(), 2u) << list;
  const nlohmann::json& sideEntry = list["displays"][1];
  EXPECT_EQ(sideEntry["id"], "phys:" + std::to_string(side));
  // The escape takes exactly four hexadecimal digits, so the 480 after it is plain text and the
  // name reads 640, a multiplication sign and 480.
  EXPECT_EQ(sideEntry["name"], "External Display 2 (640\u00D7480)");
  EXPECT_EQ(list["displays"][0]["is_primary"], true);
  EXPECT_EQ(list["active_id"], list["displays"][0]["id"]);

  // The identifier is sent back just as the list gave it, which shows that a viewer can select a
  // display without knowing how identifiers are formed.
  status = real.statusAfter({{"type", "select_display"}, {"display_id", sideEntry["id"]}});
  EXPECT_EQ(status["active_width"], 640);
  EXPECT_EQ(status["active_height"], 480);
  EXPECT_EQ(status["display_connector"], "Linux-Display-" + std::to_string(side));
  std::optional<ReassembledVideoFrame> pinned = real.watch->keyFrame(VideoCodec::h264420, 640, 480);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(probed(*pinned).width, 640);

  // Pointer positions map into the pinned display, and the cursor reports
  // come back as fractions of it.
  real.viewer->sendSealed({{"type", "input_event"}, {"event", {{"kind", "pointer_abs"}, {"nx", 0.5}, {"ny", 0.25}}}});
  EXPECT_TRUE(eventually([&] {
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(painter.display(), DefaultRootWindow(painter.display()), &root, &child, &x, &y, &windowX, &windowY,
                  &mask);
    // The monitor starts at 1280, 200, so x is 1280 + 0.5 * 640 = 1600 and y is 200 + 0.25 * 480 =
    // 320. Mapped onto the whole screen, the same event would land at 960, 270.
    return x == 1600 && y == 320;
  }));
  EXPECT_TRUE(real.watch->until([&] {
    const auto& cursors = real.watch->cursors;
    // Only the latest report is judged, since earlier ones may hold older positions. The way back
    // is (1600 - 1280) / 640 = 0.5, and the tolerance of 0.01 allows about 6 pixels across and 5
    // down.
    return !cursors.empty() && cursors.back().visible && std::abs(cursors.back().x - 0.5f) < 0.01f &&
           std::abs(cursors.back().y - 0.25f) < 0.01f;
  }));
  // The count runs from the start of the watch, so sound heard while waiting for the key frames
  // counts too.
  EXPECT_TRUE(real.watch->until([&] { return real.watch->audio > 0; })) << "the tone is heard";
}

TEST(HostRealMediaTest, AStreamChangesSizeCodecAndBitrateOnRequest) {
  if (auto reason = XorgDummyServer::unavailableReason()) GTEST_SKIP() << *reason;
  XorgDummyServer xorg;
  RealHost real(xorg.display(), "", true);

  nlohmann::json status = real.statusAfter({{"type", "start_session"},
                                            {"width", 1280},
                                            {"height", 720},
                                            {"scale", 1.0},
                                            {"max_fps", 30},
                                            {"codec", "hevc_420"},
                                            {"bitrate_kbps", 4000},
                                            {"auto_bitrate", false},
                                            {"audio_enabled", false}});
  EXPECT_EQ(status["active_width"], 1280);
  EXPECT_EQ(status["active_height"], 720);
  // The connector name shows that the picture comes from a virtual display made for the session,
  // not from a display that was already there.
  EXPECT_EQ(status["display_connector"], "Linux-Virtual");
  std::optional<ReassembledVideoFrame> hevc = real.watch->keyFrame(VideoCodec::hevc420, 1280, 720);
  ASSERT_TRUE(hevc);
  EXPECT_EQ(probed(*hevc).codec, "hevc");

  // Another codec and bitrate on the running stream: the encoder starts over
  // with a key frame of the same picture.
  real.viewer->sendSealed({{"type", "set_stream_config"}, {"codec", "h264_420"}, {"bitrate_kbps", 2000}});
  // The ping asks for no change of the stream, so the bitrate in the status comes from the
  // configuration sent just before.
  status = real.statusAfter({{"type", "ping"}, {"ts_us", 1}});
  EXPECT_EQ(status["bitrate_kbps"], 2000);
  std::optional<ReassembledVideoFrame> h264 = real.watch->keyFrame(VideoCodec::h264420, 1280, 720);
  ASSERT_TRUE(h264);
  EXPECT_EQ(probed(*h264).codec, "h264");
  // Asked only after the H.264 key frame has arrived, when the switch is known to have taken
  // place.
  EXPECT_EQ(real.statusAfter({{"type", "ping"}, {"ts_us", 2}})["active_codec"], "h264_420");

  // A new window size makes a new virtual display of that size.
  status = real.statusAfter({{"type", "resize_display"}, {"width", 1024}, {"height", 768}});
  EXPECT_EQ(status["active_width"], 1024);
  EXPECT_EQ(status["active_height"], 768);
  std::optional<ReassembledVideoFrame> resized = real.watch->keyFrame(VideoCodec::h264420, 1024, 768);
  ASSERT_TRUE(resized);
  Probe probe = probed(*resized);
  EXPECT_EQ(probe.width, 1024);
  EXPECT_EQ(probe.height, 768);

  real.viewer->sendSealed({{"type", "list_displays"}});
  nlohmann::json list = real.viewer->readSealedOfType("display_list").value_or(nullptr);
  EXPECT_EQ(list["active_id"], "virtual");
  // The entry at index 2 is read below, so a shorter list has to stop the test here. More entries
  // are allowed.
  ASSERT_GE(list["displays"].size(), 3u) << list;
  EXPECT_EQ(list["displays"][0]["id"], "virtual");
  EXPECT_EQ(list["displays"][2]["width"], 1024) << "the virtual display is listed by the system too";
}

// The whole road with the viewer's own connection: pairing, the handshake,
// its start_session, and the frames its reassembler puts together decode as
// the stream it asked for, also after it asks for another codec.
TEST(HostRealMediaTest, TheViewerConnectionReceivesTheStreamItAskedFor) {
  if (auto reason = XvfbServer::unavailableReason()) GTEST_SKIP() << *reason;
  XvfbServer xvfb;
  ScreenPainter painter(xvfb.display());
  painter.window(100, 100, 640, 480, 0xc06030);
  HostServerHarness host(
      10s, std::make_shared<SystemHostMediaFactory>(testMain(), SystemHostMediaFactory::Options{xvfb.display(), ""}));
  host.startListening();

  ClientRig rig;
  PairingEnvironment environment;
  // Pairing has to present the same key that the rig's client connects with later, because the
  // host stores this one for the peer.
  environment.identity = [identity = rig.identity] { return identity->get(); };
  // The callback must be copyable to fit a std::function, which a bare promise is not. Shared
  // ownership also keeps the promise alive if the test gives up while the callback is still to
  // come.
  auto paired = std::make_shared<std::promise<platform::Outcome<HostProfile>>>();
  std::future<platform::Outcome<HostProfile>> pairing = paired->get_future();
  VarnoxClient::pair(
      "127.0.0.1", onMain([&] { return host.server->controlPort(); }), host.openPairingWindow(), std::nullopt,
      "Test Viewer", [paired](platform::Outcome<HostProfile> outcome) { paired->set_value(std::move(outcome)); },
      environment);
  // Waits with a limit first, since get() alone would block the test for good if the callback did
  // not come.
  ASSERT_EQ(pairing.wait_for(hostPatience), std::future_status::ready);
  platform::Outcome<HostProfile> profile = pairing.get();
  ASSERT_TRUE(profile.ok());
  rig.client->connect(profile.get(),
                      InitialStreamRequest(1920, 1080, 1.0, 30, VideoCodec::h264420, 3000, false, false, false, false));
  ASSERT_TRUE(rig.waitForPhase(ConnectionPhase::Case::connected));

  Reports& reports = *rig.reports;
  // Each look takes the last key frame of the codec and then empties the list. A later call
  // therefore sees only frames that arrived since, and the list does not grow while the test
  // waits.
  auto keyFrame = [&](VideoCodec codec) -> std::optional<ReassembledVideoFrame> {
    std::optional<ReassembledVideoFrame> found;
    reports.waitFor(
        [&] {
          for (const ReassembledVideoFrame& frame : reports.frames)
            if (frame.isKeyframe && frame.codec == codec) found = frame;
          reports.frames.clear();
          return found.has_value();
        },
        30s);
    return found;
  };
  std::optional<ReassembledVideoFrame> h264 = keyFrame(VideoCodec::h264420);
  ASSERT_TRUE(h264);
  Probe first = probed(*h264);
  EXPECT_EQ(first.codec, "h264");
  EXPECT_EQ(first.width, 1920);
  EXPECT_EQ(first.height, 1080);

  // The size is not part of this call, so the stream in the new codec must keep the 1920 asked for
  // at connection, as the last check confirms.
  rig.client->updateStreamConfig(VideoCodec::hevc420, 2000, false, false);
  std::optional<ReassembledVideoFrame> hevc = keyFrame(VideoCodec::hevc420);
  ASSERT_TRUE(hevc);
  EXPECT_EQ(probed(*hevc).codec, "hevc");
  EXPECT_EQ(hevc->width, 1920);
}

}  // namespace
}  // namespace varnox::test
