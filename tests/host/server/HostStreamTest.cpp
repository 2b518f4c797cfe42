/*
 * Drives a listening host through one paired viewer and checks both ends: the sealed replies the
 * viewer reads, and the lines that the recording encoder, capture, display and input objects leave
 * in the host's log. The fixture authenticates before each test, so a test body begins inside a
 * running session. Requests go in as sealed JSON or as media datagrams, while events of the host
 * itself are injected through the sink that events() returns. The host works asynchronously, so a
 * test polls with logged() or waits with handled() before it counts log lines.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/crypto/VarnoxCrypto.hpp"
#include "core/media/FastInputEncoder.hpp"
#include "tests/host/server/HostServerHarness.hpp"
#include "tests/support/viewer/ScriptedMediaSocket.hpp"

namespace varnox::test {
namespace {

// An active viewer with recording media objects.
class HostStreamTest : public ::testing::Test {
 protected:
  // Listening and pairing come first, since the viewer is made from the running host and
  // authenticates with the paired identity. The wait for media.make matters to tests that call
  // events(), which need a media object to take the sink from. A failed ASSERT here keeps the test
  // body from running.
  void SetUp() override {
    host.startListening();
    identity = host.pairedIdentity("streamer");
    viewer.emplace(host.viewer());
    ASSERT_TRUE(viewer->authenticate(identity).ok());
    ASSERT_TRUE(eventually([&] { return host.log->count("media.make") == 1; }));
  }

  // Sends a message and waits for the pong of a ping sent after it, so that
  // the message has been handled.
  void handled(const nlohmann::json& message) {
    // This relies on the host handling sealed messages in the order sent; after the pong, log
    // counts can be read without polling. ASSERT_TRUE returns from this helper alone, so a missing
    // pong marks the test as failed while the caller's next lines still run.
    viewer->sendSealed(message);
    viewer->sendSealed({{"type", "ping"}, {"ts_us", ++pings}});
    ASSERT_TRUE(viewer->readSealedOfType("pong"));
  }

  // Returns as soon as the line has been logged at least once and gives up after 5 s. An earlier
  // occurrence counts too, so a test that needs a new one compares counts from before and after,
  // as the key frame checks do.
  bool logged(const std::string& line) {
    return eventually([&] { return host.log->count(line) > 0; }, 5s);
  }

  // Locks a weak pointer, so the result is null once the media object behind it is gone; callers
  // assert it before use.
  std::shared_ptr<HostMediaEvents> events() { return host.media->lastEvents().lock(); }

  // Members are destroyed in reverse order, so the viewer goes before the host it is connected to.
  HostServerHarness host;
  ScriptedViewer::Identity identity;
  // Optional because it can only be built in SetUp, after the host has begun to listen.
  std::optional<ScriptedViewer> viewer;
  int pings = 0;
};

TEST_F(HostStreamTest, AnEmptyStartSessionUsesEveryDefault) {
  viewer->sendSealed({{"type", "start_session"}});
  auto status = viewer->readSealedOfType("session_status");
  ASSERT_TRUE(status);
  // Comparing the whole object also fails on a missing field or one too many.
  EXPECT_EQ(*status, (nlohmann::json{{"type", "session_status"},
                                     {"active_width", 1920},
                                     {"active_height", 1080},
                                     {"active_scale", 1.0},
                                     {"active_codec", "hevc_420"},
                                     {"tv_trackpad_mode", false},
                                     {"encoder_fps", 0.0},
                                     {"bitrate_kbps", 25000},
                                     {"display_connector", "Linux-Display"},
                                     {"transport_tier", "lan"}}));
  EXPECT_TRUE(logged("encoder.configure hevc_420 25000 60"));
  EXPECT_TRUE(logged("displays.ensure 1920x1080 @2 60 virtual 0"));
  EXPECT_TRUE(logged("capture.start 1 1920x1080 fps 60 audio 1 cursor 1"));
  // The pointer range has to match the captured display: origin 0 0, then its width and height.
  EXPECT_TRUE(logged("input.bounds 0 0 1920 1080"));
  EXPECT_TRUE(eventually([&] { return host.server->activeResolutionText().get() == "1920\u00D71080 @ 1.0x"; }));
}

TEST_F(HostStreamTest, StreamValuesAreClampedAndOnlyWhatChangedIsRestarted) {
  // Each value is outside what the host accepts: 50 kbps is raised to 300, 500 fps is lowered to
  // 120, the codec vp9 falls back to hevc_420, and the width 1e12, too large for a 32-bit integer,
  // leaves 1920x1080 in place.
  handled({{"type", "start_session"}, {"bitrate_kbps", 50}, {"max_fps", 500}, {"codec", "vp9"}, {"width", 1e12}});
  EXPECT_TRUE(logged("encoder.configure hevc_420 300 120"));
  EXPECT_TRUE(logged("capture.start 1 1920x1080 fps 120 audio 1 cursor 1"));
  // Taken before the settings change, to show below that the running capture was not started again
  // with these values.
  const std::size_t starts = host.log->count("capture.start 1 1920x1080 fps 120 audio 1 cursor 1");

  handled({{"type", "set_stream_config"}, {"max_fps", 30}, {"bitrate_kbps", 8000}, {"codec", "h264_420"}});
  // A new frame rate is passed to the capture while it runs; codec and bitrate concern the encoder
  // alone.
  EXPECT_TRUE(logged("capture.fps 30"));
  // Automatic bitrate only ever lowers on a new cap: it stays at the 300 it had.
  EXPECT_TRUE(logged("encoder.configure h264_420 300 30"));
  EXPECT_EQ(host.log->count("capture.start 1 1920x1080 fps 120 audio 1 cursor 1"), starts);

  // Trackpad mode stops the capture. The config without any fields then starts it again: a missing
  // tv_trackpad_mode counts as false, while a missing max_fps keeps the 30 set before.
  handled({{"type", "set_stream_config"}, {"tv_trackpad_mode", true}});
  EXPECT_TRUE(logged("capture.stop"));
  handled({{"type", "set_stream_config"}});
  EXPECT_TRUE(logged("capture.start 1 1920x1080 fps 30 audio 1 cursor 1"));
}

TEST_F(HostStreamTest, DisplaysAreListedAndAPinnedOneIsCaptured) {
  viewer->sendSealed({{"type", "list_displays"}});
  auto list = viewer->readSealedOfType("display_list");
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)["displays"].size(), 2u);
  EXPECT_EQ((*list)["displays"][0]["name"], "Computer Primary Display (1920\u00D71080)");
  EXPECT_EQ((*list)["displays"][1]["name"], "External Display 2 (1280\u00D71024)");
  EXPECT_EQ((*list)["displays"][1]["id"], "phys:2");
  EXPECT_EQ((*list)["active_id"], "virtual");

  viewer->sendSealed({{"type", "select_display"}, {"display_id", "phys:2"}});
  auto status = viewer->readSealedOfType("session_status");
  ASSERT_TRUE(status);
  // A pinned display adds its number to the connector name; the virtual one goes without a suffix.
  EXPECT_EQ((*status)["display_connector"], "Linux-Display-2");
  EXPECT_EQ((*status)["active_width"], 1280);
  auto after = viewer->readSealedOfType("display_list");
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["active_id"], "phys:2");
  // The second display begins at x 1920, to the right of the first one's 1920 pixels, so input has
  // to be offset by that origin.
  EXPECT_TRUE(logged("input.bounds 1920 0 1280 1024"));

  // An id without a number leaves the selection as it was, but a list is still sent. If no list
  // came, value_or(nullptr) gives a JSON null whose active_id is null too, so the comparison fails
  // instead of reading an empty optional.
  viewer->sendSealed({{"type", "select_display"}, {"display_id", "phys:abc"}});
  EXPECT_EQ(viewer->readSealedOfType("display_list").value_or(nullptr)["active_id"], "phys:2");
}

TEST_F(HostStreamTest, APinnedDisplayThatIsGoneIsTheCaptureErrorAndMovesNothing) {
  handled({{"type", "start_session"}});
  ASSERT_TRUE(logged("input.bounds 0 0 1920 1080"));
  // Index of the first line logged from here on. The loop below scans from it, so the bounds and
  // the capture start of the virtual display do not count.
  const std::size_t bounds = host.log->lines().size();
  // phys:7 is well formed but names no display that is present. Unlike phys:abc it does become the
  // selection, which is why the list shows it as active although the capture failed.
  viewer->sendSealed({{"type", "select_display"}, {"display_id", "phys:7"}});
  auto error = viewer->readSealedOfType("error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["message"], "Linux capture error: No capturable Linux display found");
  auto list = viewer->readSealedOfType("display_list");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["active_id"], "phys:7");
  EXPECT_TRUE(logged("capture.stop"));
  // Neither input nor a capture is aimed at a display that is not there,
  // and no status claims a size that is not streamed.
  handled({{"type", "list_displays"}});
  for (std::size_t i = bounds; i < host.log->lines().size(); ++i) {
    EXPECT_FALSE(host.log->lines()[i].starts_with("input.bounds")) << host.log->lines()[i];
    EXPECT_FALSE(host.log->lines()[i].starts_with("capture.start")) << host.log->lines()[i];
  }
  // The session outlives the failed pin: selecting the virtual display brings back a status with
  // its size.
  viewer->sendSealed({{"type", "select_display"}, {"display_id", "virtual"}});
  auto status = viewer->readSealedOfType("session_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["active_width"], 1920);
  EXPECT_EQ((*status)["display_connector"], "Linux-Display");
}

TEST_F(HostStreamTest, InputEventsReachTheInjector) {
  struct Case {
    nlohmann::json event;
    const char* line;  // nothing expected when empty
  };
  // Some absent fields have defaults: pointer_raw_rel without dy logs 0 for it, and key_code
  // without pressed logs 0 as well.
  const std::vector<Case> cases = {
      {{{"kind", "pointer_rel"}, {"dx", 1.5}, {"dy", -2}}, "input.rel 1.5 -2"},
      {{{"kind", "pointer_raw_rel"}, {"dx", 3}}, "input.rawrel 3 0"},
      {{{"kind", "pointer_abs"}, {"nx", 0.25}, {"ny", 0.75}}, "input.abs 0.25 0.75"},
      {{{"kind", "pointer_button"}, {"button", "left"}, {"pressed", true}}, "input.button left 1"},
      {{{"kind", "scroll_hi_res"}, {"dx", 0}, {"dy", 42}}, "input.scroll 0 42"},
      {{{"kind", "key_code"}, {"evdev_code", 30}}, "input.key 30 0"},
      {{{"kind", "key_chord"}, {"evdev_codes", {29, 46}}}, "input.chord 29 46"},
      {{{"kind", "text_commit"}, {"text", "héllo"}}, "input.text héllo"},
      {{{"kind", "media_key"}, {"action", "mute"}}, "input.media mute"},
      {{{"kind", "gesture"}, {"gesture", "show_apps"}}, "input.gesture show_apps"},
      {{{"kind", "release_all"}}, "input.releaseAll"},
  };
  for (const Case& c : cases) {
    handled({{"type", "input_event"}, {"event", c.event}});
    // Exactly one line, so an event injected twice fails as well as one that was lost.
    EXPECT_EQ(host.log->count(c.line), 1u) << c.event.dump();
  }
  const std::size_t before = host.log->lines().size();
  // None of these may add a log line: a button without pressed (not defaulted, unlike key_code
  // above), a button named side, a key_sym, a chord whose 70000 does not fit in 16 bits and takes
  // the code 1 down with it, and a distance of 1e300, which is beyond the range of a float.
  for (const nlohmann::json& ignored : {
           nlohmann::json{{"kind", "pointer_button"}, {"button", "left"}},
           nlohmann::json{{"kind", "pointer_button"}, {"button", "side"}, {"pressed", true}},
           nlohmann::json{{"kind", "key_sym"}, {"keysym", 65}, {"pressed", true}},
           nlohmann::json{{"kind", "key_chord"}, {"evdev_codes", {1, 70000}}},
           nlohmann::json{{"kind", "pointer_rel"}, {"dx", 1e300}},
       })
    handled({{"type", "input_event"}, {"event", ignored}});
  // A bad event inside an intact message is ignored and the pong still comes, whereas a frame that
  // is itself no object ends the session.
  handled({{"type", "input_event"}, {"event", "not an object"}});
  EXPECT_EQ(host.log->lines().size(), before);
  // A chord may also come as a message of its own, outside input_event, and ends in the same
  // injector call.
  handled({{"type", "key_chord"}, {"evdev_codes", {56, 15}}});
  EXPECT_EQ(host.log->count("input.chord 56 15"), 1u);
  // No text is given, so the logged text is empty and two spaces stand before the 1 for shift.
  handled({{"type", "paste_text"}, {"shift", true}});
  EXPECT_EQ(host.log->count("input.paste  1"), 1u);
  handled({{"type", "clipboard_set"}, {"text", "copied"}, {"seq", 3}});
  EXPECT_EQ(host.log->count("clipboard.set copied"), 1u);
  // The data does not decode as base64, and it must not turn into an image entry with 0 instead.
  handled({{"type", "clipboard_image"}, {"data_b64", "not!base64"}});
  EXPECT_EQ(host.log->count("clipboard.image 0"), 0u);
}

TEST_F(HostStreamTest, AFrameThatIsNoObjectEndsTheSession) {
  // An array is valid JSON but has no type to choose a handler by. The host closes without an
  // answer, and the whole teardown has to follow: input released, encoder invalidated, displays
  // torn down and the client name cleared.
  viewer->sendSealed(nlohmann::json::array({1, 2}));
  EXPECT_TRUE(viewer->closedWithoutReply());
  EXPECT_TRUE(logged("input.releaseAll"));
  EXPECT_TRUE(logged("encoder.invalidate"));
  EXPECT_TRUE(logged("displays.teardown"));
  EXPECT_TRUE(eventually([&] { return !host.server->activeClientName().get().has_value(); }));
}

TEST_F(HostStreamTest, MediaFlowsLatchOnAuthenticDatagramsAndCarryTheFrames) {
  const std::uint16_t mediaPort = onMain([&] { return host.server->mediaPort(); });
  ScriptedMediaSocket media(mediaPort, viewer->sessionId(), *viewer->keys());
  // A forged datagram from another address moves nothing.
  ScriptedMediaSocket forger(mediaPort, viewer->sessionId(), SessionKeys{});
  // Sent first, with the right session id but other keys. If the first arrival alone decided, the
  // host would latch here and the frames below would go to the forger.
  forger.sendBind();
  media.sendBind();
  // Latching asks the encoder for a key frame, because a viewer that joins now cannot decode
  // frames that build on earlier ones.
  EXPECT_TRUE(logged("encoder.idr"));

  auto sink = events();
  ASSERT_TRUE(sink);
  EncodedFrame frame;
  frame.frameId = 1;
  frame.isKeyframe = true;
  frame.codec = VideoCodec::h264420;
  // 3000 bytes are cut into 1140 + 1140 + 720, hence the three datagrams below. The session is on
  // the lan tier, which adds no parity, so the datagram after them is already the audio.
  frame.annexBData = Bytes(3000, 0x5A);
  sink->encodedFrame(std::make_shared<const EncodedFrame>(frame));
  Bytes joined;
  for (int i = 0; i < 3; ++i) {
    auto datagram = media.receive();
    ASSERT_TRUE(datagram) << i;
    ASSERT_EQ(datagram->kind, UdpKind::videoFrag);
    // Skips the 22 bytes of header in front of each fragment's share of the frame.
    append(joined, ByteView(datagram->plaintext).subspan(22));
  }
  EXPECT_EQ(joined, frame.annexBData);
  EXPECT_FALSE(forger.receivesAnything(100ms));

  sink->opusPacket(Bytes{1, 2, 3}, 777);
  auto audio = media.receive();
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->kind, UdpKind::audioOpus);
  // 16 bytes of header, then the three bytes of the packet.
  EXPECT_EQ(audio->plaintext.size(), 16u + 3u);
  sink->cursorPosition(true, 0.5f, 0.25f);
  auto cursor = media.receive();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->kind, UdpKind::cursorPos);

  // Fast input moves the pointer; a receive report asking for a key frame gets one.
  media.sendSealed(UdpKind::fastInput, FastInputEncoder::pointerRel(4, 5));
  EXPECT_TRUE(logged("input.rel 4 5"));
  // Latching has already logged a key frame, so the report is judged by the increase and not by
  // the mere presence of the line.
  const std::size_t idrs = host.log->count("encoder.idr");
  NetFeedbackPacket report;
  report.flags = NetFeedbackPacket::flagWantsKeyframe;
  media.sendFeedback(report);
  EXPECT_TRUE(eventually([&] { return host.log->count("encoder.idr") == idrs + 1; }));
  // A bind on the latched flow forces no further key frame. The flow's
  // datagrams are handled in order: once the move after it arrived, so had the bind.
  media.sendBind();
  media.sendSealed(UdpKind::fastInput, FastInputEncoder::pointerRel(6, 7));
  EXPECT_TRUE(logged("input.rel 6 7"));
  EXPECT_EQ(host.log->count("encoder.idr"), idrs + 1);
}

TEST_F(HostStreamTest, HostClipboardChangesAreSentInOrder) {
  auto sink = events();
  ASSERT_TRUE(sink);
  sink->localClipboardChanged("first");
  // One byte over 256 KiB, so it is not sent. It uses up no sequence number either, which is why
  // "second" arrives with seq 2.
  sink->localClipboardChanged(std::string(256 * 1024 + 1, 'x'));
  sink->localClipboardChanged("second");
  EXPECT_EQ(viewer->readSealedOfType("clipboard_set"),
            (nlohmann::json{{"type", "clipboard_set"}, {"text", "first"}, {"seq", 1}}));
  EXPECT_EQ(viewer->readSealedOfType("clipboard_set"),
            (nlohmann::json{{"type", "clipboard_set"}, {"text", "second"}, {"seq", 2}}));
}

// The sound fails at every restart of the capture while the server is gone;
// the viewer is told once, in words that say the sound stopped, and a
// failure of the capture itself is still told.
TEST_F(HostStreamTest, TheSoundStoppingIsToldOncePerSession) {
  auto sink = events();
  ASSERT_TRUE(sink);
  sink->soundStopped("cannot reach the sound server");
  sink->soundStopped("cannot reach the sound server");
  // A different reason does not count as news: after the first message the sound stays untold for
  // the rest of the session.
  sink->soundStopped("the sound server went away");
  sink->captureStopped("the X server went away");
  std::set<std::string> told;
  // Four events must give two errors. Collecting them in a set leaves their order out of the
  // comparison.
  for (int i = 0; i < 2; ++i) told.insert(viewer->readSealedOfType("error").value_or(nullptr).value("message", ""));
  EXPECT_EQ(told, (std::set<std::string>{"Sound stopped: cannot reach the sound server",
                                         "Linux capture stopped: the X server went away"}));
  // Nothing more: a ping's answers come next.
  viewer->sendSealed({{"type", "ping"}, {"ts_us", 1}});
  // Other messages may come before the pong; only a further error is a failure.
  for (std::optional<nlohmann::json> next = viewer->readSealed(); next && next->value("type", "") != "pong";
       next = viewer->readSealed())
    EXPECT_NE(next->value("type", ""), "error") << *next;
}

TEST_F(HostStreamTest, AFileSentOverTheSessionLandsInTheReceiveFolder) {
  const std::string content = "a small file";
  viewer->sendSealed({{"type", "file_offer"},
                      {"transfer_id", "t1"},
                      {"filename", "../note.txt"},
                      {"total_bytes", content.size()},
                      {"sha256_hex", digestHex(platform::sha256(asBytes(content)))}});
  // A single chunk at offset 0 has to carry all 12 bytes announced in total_bytes, since
  // file_complete follows at once.
  viewer->sendSealed({{"type", "file_chunk"}, {"transfer_id", "t1"}, {"offset", 0}, {"data_b64", "YSBzbWFsbCBmaWxl"}});
  viewer->sendSealed({{"type", "file_complete"}, {"transfer_id", "t1"}});
  auto ack = viewer->readSealedOfType("file_ack");
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["ok"], true);
  // The "../" of the offered name is gone: the file is saved inside the receive folder and not one
  // level above it.
  EXPECT_EQ((*ack)["saved_path"], (host.folder.path() / "Downloads" / "Varnox" / "note.txt").string());
}

}  // namespace
}  // namespace varnox::test
