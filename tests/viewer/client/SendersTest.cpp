/*
 * Runs a viewer client against a scripted host session and checks the JSON messages its send
 * methods put on the wire. A test calls the client, then reads the session in order, so a message
 * that should have been dropped shows up as a mismatch at the next read. Pings from the keepalive
 * timer can fall between any two messages and are filtered out before comparing. Where the client
 * must first take in something from the host, such as a pong or a clipboard text, the test waits
 * for the matching report before it goes on.
 */
#include <gtest/gtest.h>

#include "core/codec/Base64.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/viewer/client/ClientHarness.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

// The next message other than a keepalive ping.
nlohmann::json next(HostSession& session) {
  // Pings come from a timer and not from the calls under test, so their place in the stream is not
  // fixed. Dropping them here lets the tests compare whole messages in exact order.
  for (;;) {
    nlohmann::json message = session.readMessage();
    if (message["type"] != "ping") return message;
  }
}

TEST(Senders, ResizesAreEvenAndWithinTheDisplayLimits) {
  struct Row {
    std::int64_t width, height, sentWidth, sentHeight;
  };
  ConnectedRig connected;
  // Each side is held to 320..4096 and an odd value goes down to the even one below: 1921 becomes
  // 1920 and 321 becomes 320, while 322 stays. Zero and negative sizes end at the lower limit.
  for (Row row : {Row{1921, 1081, 1920, 1080}, Row{200, 5000, 320, 4096}, Row{-10, 0, 320, 320},
                  Row{4097, 321, 4096, 320}, Row{-11, 322, 320, 322}}) {
    connected.rig.client->resizeDisplay(row.width, row.height, 1.5, 90);
    EXPECT_EQ(next(*connected.session), (nlohmann::json{{"type", "resize_display"},
                                                        {"width", row.sentWidth},
                                                        {"height", row.sentHeight},
                                                        {"scale", 1.5},
                                                        {"max_fps", 90}}));
  }
}

TEST(Senders, StreamConfigurationClampsTheBitrateAndSendsOnlyWhatWasGiven) {
  ConnectedRig connected;
  // A bitrate of 0 is raised to 300 and the 250000 below is lowered to 100000. The three trailing
  // arguments are left out here, and because whole objects are compared, their keys must be absent
  // rather than null.
  connected.rig.client->updateStreamConfig(VideoCodec::h264420, 0, false, true);
  EXPECT_EQ(next(*connected.session), (nlohmann::json{{"type", "set_stream_config"},
                                                      {"codec", "h264_420"},
                                                      {"bitrate_kbps", 300},
                                                      {"audio_enabled", false},
                                                      {"tv_trackpad_mode", true}}));
  connected.rig.client->updateStreamConfig(VideoCodec::hevc444, 250000, true, false, true, 120, false);
  EXPECT_EQ(next(*connected.session), (nlohmann::json{{"type", "set_stream_config"},
                                                      {"codec", "hevc_444"},
                                                      {"bitrate_kbps", 100000},
                                                      {"audio_enabled", true},
                                                      {"tv_trackpad_mode", false},
                                                      {"client_cursor", true},
                                                      {"max_fps", 120},
                                                      {"auto_bitrate", false}}));
}

TEST(Senders, KeyFrameRequestsAreRateLimitedByTheRoundTrip) {
  ManualClock clock;
  ConnectedRig connected(ClientTunables{}, {}, &clock);
  auto& session = *connected.session;
  // A round trip of 1 s: requests at least 1.2 s apart.
  *connected.rig.wallMicros = 5'000'000;
  // The round trip is the wall clock less the echoed time: 5'000'000 - 4'000'000 µs is 1000 ms.
  // The pong is handled asynchronously, so the test waits for the reported figure before it relies
  // on the new gap.
  session.send({{"type", "pong"}, {"ts_us", 4'000'000}});
  ASSERT_TRUE(connected.rig.reports->waitFor([&] { return connected.rig.reports->stats.back().rttMs == 1000.0; }));
  // Each request is followed by a list_displays that marks where it would be.
  auto request = [&] {
    connected.rig.client->requestIdr();
    connected.rig.client->listDisplays();
    nlohmann::json first = next(session);
    // If the marker comes first, the key-frame request was held back. This tells a refusal from a
    // late message without waiting for silence.
    if (first["type"] == "list_displays") return false;
    EXPECT_EQ(first["type"], "request_idr");
    EXPECT_EQ(next(session)["type"], "list_displays");
    return true;
  };
  EXPECT_TRUE(request());
  clock.advance(1000ms);
  EXPECT_FALSE(request());
  // Now 1300 ms have passed since the request that was sent, which is over 1200. Only 300 ms have
  // passed since the refused one, so this also shows that a refusal does not restart the gap.
  clock.advance(300ms);
  EXPECT_TRUE(request());
  // With 20 ms the gap is 0.35 s.
  session.send({{"type", "pong"}, {"ts_us", 4'980'000}});
  ASSERT_TRUE(connected.rig.reports->waitFor([&] { return connected.rig.reports->stats.back().rttMs == 20.0; }));
  // 200 ms is short of the 350 ms gap and the 400 ms reached below is past it, again counted from
  // the last request that was really sent.
  clock.advance(200ms);
  EXPECT_FALSE(request());
  clock.advance(200ms);
  EXPECT_TRUE(request());
}

TEST(Senders, ClipboardTextIsSentOnceWithItsSequenceUnlessForced) {
  ConnectedRig connected;
  auto& client = *connected.rig.client;
  auto& session = *connected.session;
  // Empty text is dropped even when forced, and takes no sequence number: the first message read
  // below has seq 1.
  client.sendClipboard("", true);
  client.sendClipboard("abc", false);
  client.sendClipboard("abc", false);
  client.sendClipboard("abc", true);
  // One byte over the largest image size, so it is dropped. Texts and images share one counter,
  // and the small image that follows gets seq 3 because this one used none.
  client.sendClipboardImage(Bytes(327'681, 1));
  client.sendClipboardImage(Bytes{9, 9});
  client.sendClipboard("def", false);
  EXPECT_EQ(next(session), (nlohmann::json{{"type", "clipboard_set"}, {"text", "abc"}, {"seq", 1}}));
  EXPECT_EQ(next(session), (nlohmann::json{{"type", "clipboard_set"}, {"text", "abc"}, {"seq", 2}}));
  EXPECT_EQ(next(session),
            (nlohmann::json{{"type", "clipboard_image"}, {"mime", "image/png"}, {"data_b64", "CQk="}, {"seq", 3}}));
  EXPECT_EQ(next(session), (nlohmann::json{{"type", "clipboard_set"}, {"text", "def"}, {"seq", 4}}));
  // A text the host sent is not sent back; a paste sets the text too.
  session.send({{"type", "clipboard_set"}, {"text", "from host"}});
  // The client must have taken in the host's text before the next call, or that call would see a
  // new text and send it.
  ASSERT_TRUE(connected.rig.reports->waitFor([&] { return !connected.rig.reports->clipboards.empty(); }));
  client.sendClipboard("from host", false);
  client.sendPasteText("pasted", false);
  client.sendClipboard("pasted", false);
  // An empty paste is sent, unlike an empty clipboard text. Paste messages carry no sequence
  // number and use none up, so the forced text after them gets seq 5, right after the 4 of "def".
  client.sendPasteText("", true);
  client.sendClipboard("pasted", true);
  EXPECT_EQ(next(session), (nlohmann::json{{"type", "paste_text"}, {"text", "pasted"}, {"shift", false}}));
  EXPECT_EQ(next(session), (nlohmann::json{{"type", "paste_text"}, {"text", ""}, {"shift", true}}));
  EXPECT_EQ(next(session), (nlohmann::json{{"type", "clipboard_set"}, {"text", "pasted"}, {"seq", 5}}));
}

TEST(Senders, LargestImageIsSentAndTextsTheHostCannotTakeAreNot) {
  ConnectedRig connected;
  auto& client = *connected.rig.client;
  // Both texts are one byte over 256 KiB and are dropped even though the first is forced. The
  // image is therefore the first message to arrive and has seq 1; the text of exactly 256 KiB
  // follows with seq 2.
  client.sendClipboard(std::string(256 * 1024 + 1, 'x'), true);
  client.sendPasteText(std::string(256 * 1024 + 1, 'y'), false);
  client.sendClipboardImage(Bytes(327'680, 7));
  client.sendClipboard(std::string(256 * 1024, 'z'), true);
  nlohmann::json image = next(*connected.session);
  EXPECT_EQ(image["type"], "clipboard_image");
  EXPECT_EQ(base64Decode(image["data_b64"].get<std::string>())->size(), 327'680u);
  EXPECT_EQ(image["seq"], 1);
  nlohmann::json text = next(*connected.session);
  EXPECT_EQ(text["text"].get<std::string>().size(), 256u * 1024);
  EXPECT_EQ(text["seq"], 2);
}

TEST(Senders, SimpleMessagesAsTheyAreGiven) {
  ConnectedRig connected;
  auto& client = *connected.rig.client;
  // The spaces around the PIN must reach the host untouched.
  client.sendUnlockHost(" 0042 ");
  client.listDisplays();
  client.selectDisplay("phys:2");
  // An empty chord sends nothing. A message for it would take the place of the real chord in the
  // comparison below.
  client.sendKeyChord({});
  client.sendKeyChord({29, 56, 111});
  client.sendReliableInput(RemoteInput::keyCode(30, true));
  const std::vector<nlohmann::json> expected = {
      {{"type", "unlock_host"}, {"pin", " 0042 "}},
      {{"type", "list_displays"}},
      {{"type", "select_display"}, {"display_id", "phys:2"}},
      {{"type", "key_chord"}, {"evdev_codes", {29, 56, 111}}},
      {{"type", "input_event"}, {"event", RemoteInput::keyCode(30, true).toJson()}},
  };
  for (const nlohmann::json& message : expected) EXPECT_EQ(next(*connected.session), message);
}

TEST(Senders, NothingLeavesWithoutASessionButTheRequestFollowsResizes) {
  ScriptedHost host;
  ClientRig rig;
  // There is no session yet, so this text and the key-frame request are dropped and not kept for
  // later. Had they been queued, they would turn up among the skipped messages checked at the end.
  rig.client->sendClipboard("early", false);
  rig.client->requestIdr();
  rig.client->connect(host.profile(), defaultRequest());
  // This falls between connect and the handshake: too late to change the first start_session, and
  // with no session to carry a resize_display. It changes only the stored request.
  rig.client->resizeDisplay(1280, 720, 1.0, 30);
  auto session = host.accept();
  session->runHandshake();
  // The handshake's own request is sent as it was asked for.
  EXPECT_EQ(session->expect("start_session")["width"], 1920);
  // The stored request followed the resize: an unlock restates it.
  session->send({{"type", "host_unlocked"}});
  nlohmann::json restated = session->expect("start_session");
  EXPECT_EQ(restated["width"], 1280);
  EXPECT_EQ(restated["max_fps"], 30);
  EXPECT_TRUE(session->skipped().empty() || std::all_of(session->skipped().begin(), session->skipped().end(),
                                                        [](const nlohmann::json& m) { return m["type"] == "ping"; }));
}

TEST(Senders, TheGoodbyeLeavesAfterEverythingQueuedBeforeIt) {
  ClientTunables tunables;
  // The close has to wait for about 12.8 MB (64 texts of 200'000 bytes) to drain, so it gets a
  // generous bound.
  tunables.gracefulCloseBound = 20s;
  ConnectedRig connected(tunables);
  // The host reads nothing for now, so these stay queued in the viewer.
  // More than the kernel's buffers on both ends hold, so that some is still
  // in the viewer's own queue when it closes.
  constexpr int count = 64;
  // Each text is below the 256 KiB limit and forced, so none is dropped as too long or as a
  // repeat.
  for (int i = 0; i < count; ++i) connected.rig.client->sendClipboard(std::string(200'000, 'a' + i % 26), true);
  connected.rig.client->disconnect(true);
  std::vector<nlohmann::json> messages = connected.session->readUntilClosed();
  // With the pings gone, the index of a message matches its sequence number less one, and the
  // goodbye is the 65th and last.
  std::erase_if(messages, [](const nlohmann::json& m) { return m["type"] == "ping"; });
  ASSERT_EQ(messages.size(), count + 1u);
  for (int i = 0; i < count; ++i) EXPECT_EQ(messages[i]["seq"], i + 1);
  EXPECT_EQ(messages.back(), (nlohmann::json{{"type", "disconnect"}, {"reason", "user_disconnect"}}));
}

TEST(Senders, ReassemblerCountersAreFetchedOnTheUdpQueue) {
  ConnectedRig connected;
  std::promise<std::pair<std::int64_t, std::int64_t>> counters;
  connected.rig.client->fetchReassemblerCounters([&](std::int64_t dropped, std::int64_t recovered) {
    counters.set_value({dropped, recovered});
  });
  // No video has been sent, so both counters are zero. get() blocks until the callback has
  // delivered them, which also keeps the captured promise in scope until then.
  EXPECT_EQ(counters.get_future().get(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

}  // namespace
}  // namespace varnox::test
