/*
 * Runs the viewer's control channel against a scripted host over a connection that has already
 * completed its handshake, and checks what the viewer reports for each message. Three outcomes are
 * kept apart: a broken frame ends the connection, a sound frame with an unusable message is
 * dropped, and a usable message reaches its callback. The viewer handles messages in the order
 * they were sent, so tests that expect nothing to happen send an error message last and wait for
 * its callback before they look. Reports collects the callbacks from the client's side, so the
 * tests reach it through waitFor and read. The last test calls the parser directly, without a
 * connection.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/codec/Base64.hpp"
#include "core/session/ControlFrame.hpp"
#include "tests/viewer/client/ClientHarness.hpp"
#include "viewer/client/HostControlMessage.hpp"

namespace varnox::test {
namespace {

using Case = ConnectionPhase::Case;

// The viewer still reads: an error message comes back as its callback.
void expectStillReading(ConnectedRig& connected, const std::string& text) {
  // The text doubles as a marker: once it is the newest error, the messages sent before it have
  // been handled too. A failed ASSERT here leaves only this helper, so the calling test runs on.
  connected.session->send({{"type", "error"}, {"message", text}});
  ASSERT_TRUE(connected.rig.reports->waitFor(
      [&] { return !connected.rig.reports->errors.empty() && connected.rig.reports->errors.back() == text; }));
}

// The text is 36 characters, so maxBody - tagLength - 36 spaces go in just before the closing
// brace, where JSON allows white space. Sealing adds the tag and brings the body to exactly
// maxBody, which the ASSERT confirms before the frame is written.
TEST(ControlChannel, AnEncryptedFrameOfExactlyTheLimitIsRead) {
  ConnectedRig connected;
  std::string text = R"({"type":"error","message":"largest"})";
  text.insert(text.size() - 1, std::string(ControlFrame::maxBody - CtrlCipher::tagLength - text.size(), ' '));
  Bytes sealed = connected.session->seal(asBytes(text));
  ASSERT_EQ(sealed.size(), ControlFrame::maxBody);
  connected.session->writeFrame(sealed);
  ASSERT_TRUE(connected.rig.reports->waitFor([&] { return !connected.rig.reports->errors.empty(); }));
  EXPECT_EQ(connected.rig.reports->read([&] { return connected.rig.reports->errors.back(); }), "largest");
}

// Each row breaks the framing or the encryption rather than the message inside. The viewer can't
// pick up the stream again after that, so every row must end in the same failed phase.
TEST(ControlChannel, ABrokenFrameIsALostConnection) {
  struct Row {
    const char* name;
    std::function<void(HostSession&)> send;
  };
  const std::vector<Row> rows = {
      {"length over the limit",
       [](HostSession& s) {
         // The length header is big-endian: 0, 8, 0, 1 announces 8 * 65536 + 1 = 524,289 bytes. No
         // body follows, so the refusal has to come from the header alone.
         s.writeRaw(Bytes{0, 8, 0, 1});
       }},
      {"length 0",
       [](HostSession& s) {
         s.writeRaw(Bytes{0, 0, 0, 0});
       }},
      {"garbage", [](HostSession& s) { s.writeFrame(Bytes(40, 0x5A)); }},
      {"shorter than a tag", [](HostSession& s) { s.writeFrame(Bytes(3, 1)); }},
      {"a replayed frame",
       [](HostSession& s) {
         // Sealed once and written twice. The first copy is a valid frame, so the failure can only
         // come from the viewer refusing the same sealed bytes a second time.
         Bytes sealed = s.seal(asBytes(R"({"type":"list"})"));
         s.writeFrame(sealed);
         s.writeFrame(sealed);
       }},
      {"sealed with another key",
       [](HostSession& s) {
         SymmetricKey other{};
         other[0] = 9;
         s.writeFrame(CtrlCipher(other).encrypt(asBytes(R"({"type":"pong"})")));
       }},
      {"closed in the middle of a frame",
       [](HostSession& s) {
         // The header announces 50 bytes, but only 2 follow before the close.
         s.writeRaw(Bytes{0, 0, 0, 50, 1, 2});
         s.close();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig for each row, because the previous row has ended its connection.
    ConnectedRig connected;
    // Without this a new attempt could add phases after the failure, and the last phase would no
    // longer be the one to compare.
    connected.rig.client->setAutoReconnectEnabled(false);
    row.send(*connected.session);
    ASSERT_TRUE(connected.rig.waitForPhase(Case::failed));
    EXPECT_EQ(connected.rig.phases().back(), ConnectionPhase::failed("Connection lost"));
  }
}

// These payloads are sealed correctly, so decryption succeeds and only the content is bad. That
// must cost nothing but the message itself: the viewer goes on reading and stays connected.
TEST(ControlChannel, PlaintextThatIsNoUsableMessageIsIgnored) {
  ConnectedRig connected;
  // 5000 open brackets that are never closed: a parser that recurses once per level must not run
  // out of stack on them.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "[";
  // Each payload fails at a different point. Some are valid JSON but no object, and one is no JSON
  // at all. 0xC3 opens a two-byte UTF-8 sequence that 0x28 can't continue, and 1e400 is beyond the
  // range of a double. A type that is a number, or spelled "Pong", matches no message, and the
  // empty payload makes a frame whose body holds no text.
  const std::vector<Bytes> payloads = {
      bytesOf("[1,2,3]"),
      bytesOf("\"text\""),
      bytesOf("not json"),
      Bytes{'{', '"', 't', 'y', 'p', 'e', '"', ':', '"', 0xC3, 0x28, '"', '}'},
      Bytes(deep.begin(), deep.end()),
      bytesOf(R"({"type":"pong","ts_us":1e400})"),
      bytesOf(R"({"type":7})"),
      bytesOf(R"({"type":"Pong"})"),
      Bytes{},
  };
  for (const Bytes& payload : payloads) connected.session->sendPlaintext(payload);
  expectStillReading(connected, "after the garbage");
  // Drained before the phase is read, so that a phase change still waiting to be delivered would
  // show up here.
  connected.rig.drainMain();
  EXPECT_EQ(connected.rig.phases().back(), ConnectionPhase::connected());
}

// The eight signature bytes of a PNG and the length field of its first chunk, 13, with no chunk
// type or pixels after them. It passes for a picture in the clipboard row, so it has to begin
// exactly like this.
Bytes png() { return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}; }

// A session, the messages the host sends it and what the viewer must have
// reported once the last one was handled.
struct DispatchRow {
  const char* name;
  std::vector<nlohmann::json> messages;
  // Runs inside Reports::read, after the marker error has been taken out of the list.
  std::function<void(Reports&)> check;
};

// The JSON is built with nested braces: a list of pairs that each start with a string becomes an
// object, any other list an array.
std::vector<DispatchRow> dispatchRows() {
  const nlohmann::json display = {{"id", "virtual"}, {"name", "Linux-Virtual"}, {"width", 1920},     {"height", 1080},
                                  {"scale", 1.0},    {"is_virtual", true},      {"is_primary", true}};
  // One missing field is enough to make this entry undecodable, and the display list that holds it
  // must then be dropped whole.
  nlohmann::json partial = display;
  partial.erase("is_primary");
  return {
      {"session_status copies present values",
       {{{"type", "session_status"},
         {"active_width", 2560},
         {"active_height", 1440.0},
         {"active_scale", 1.5},
         {"active_codec", "h264_420"},
         {"tv_trackpad_mode", true},
         {"encoder_fps", 59.5},
         {"bitrate_kbps", 18000},
         {"display_connector", ""},
         {"transport_tier", "relay"}}},
       [](Reports& r) {
         // The height was sent as 1440.0: a fraction of zero still counts as an integer. The tier
         // is sent as "relay" and reported capitalised.
         const SessionStats& s = r.stats.back();
         EXPECT_EQ(s.activeWidth, 2560);
         EXPECT_EQ(s.activeHeight, 1440);
         EXPECT_EQ(s.activeScale, 1.5);
         EXPECT_EQ(s.activeCodec, VideoCodec::h264420);
         EXPECT_TRUE(s.tvTrackpadMode);
         EXPECT_EQ(s.encoderFps, 59.5);
         EXPECT_EQ(s.bitrateKbps, 18000);
         EXPECT_EQ(s.displayConnector, "");
         EXPECT_EQ(s.transportTier, "Relay");
       }},
      {"session_status keeps what is absent or mistyped",
       {{{"type", "session_status"}, {"active_width", 1920}, {"active_codec", "hevc_420"}},
        {{"type", "session_status"},
         {"active_width", 1920.5},
         {"active_codec", "HEVC_420"},
         {"bitrate_kbps", "fast"},
         {"transport_tier", "P2P"}}},
       [](Reports& r) {
         // The second message has a width with a fraction, a codec in capitals and a bitrate as
         // text. Each of them is passed over by itself: width and codec keep the values of the
         // first message, while the valid tier of the same second message is taken.
         EXPECT_EQ(r.stats.back().activeWidth, 1920);
         EXPECT_EQ(r.stats.back().activeCodec, VideoCodec::hevc420);
         EXPECT_EQ(r.stats.back().transportTier, "P2P");
       }},
      {"transport tiers",
       {{{"type", "session_status"}, {"transport_tier", "something"}},
        {{"type", "session_status"}, {"transport_tier", ""}}},
       [](Reports& r) { EXPECT_EQ(r.stats.back().transportTier, "Direct"); }},
      {"the host lock with and without its text",
       {{{"type", "host_lock_required"}, {"error", "Wrong PIN"}}, {{"type", "host_lock_required"}, {"error", 3}}},
       [](Reports& r) {
         // An error that is not text still produces a lock request, only without a text: the 3
         // becomes nullopt.
         EXPECT_EQ(r.lockRequests, (std::vector<std::optional<std::string>>{"Wrong PIN", std::nullopt}));
       }},
      {"clipboard text once, never empty",
       {{{"type", "clipboard_set"}, {"text", "abc"}},
        {{"type", "clipboard_set"}, {"text", "abc"}},
        {{"type", "clipboard_set"}, {"text", ""}},
        {{"type", "clipboard_set"}, {"text", "def"}}},
       [](Reports& r) {
         // Four messages give two reports: the repeated "abc" and the empty text are dropped, and
         // "def" shows that a changed text still gets through.
         EXPECT_EQ(r.clipboards, (std::vector<std::string>{"abc", "def"}));
       }},
      {"clipboard images that decode as PNG pictures",
       {{{"type", "clipboard_image"}, {"data_b64", "not base64"}},
        {{"type", "clipboard_image"}, {"data_b64", ""}},
        {{"type", "clipboard_image"}, {"data_b64", base64Encode(Bytes{1, 2, 3})}},
        {{"type", "clipboard_image"}, {"data_b64", base64Encode(png())}}},
       [](Reports& r) { EXPECT_EQ(r.clipboardImages, (std::vector<Bytes>{png()})); }},
      {"display lists that decode whole",
       {{{"type", "display_list"}, {"displays", nlohmann::json::array()}},
        {{"type", "display_list"}, {"displays", {display, partial}}, {"active_id", "virtual"}},
        {{"type", "display_list"}, {"displays", {display}}, {"active_id", "virtual"}}},
       [](Reports& r) {
         // Three messages, two reports. The empty list counts, and its missing active_id reads as
         // an empty string. The list with the incomplete display is left out altogether, not
         // reported with the one good entry.
         ASSERT_EQ(r.displayLists.size(), 2u);
         EXPECT_TRUE(r.displayLists[0].first.empty());
         EXPECT_EQ(r.displayLists[0].second, "");
         ASSERT_EQ(r.displayLists[1].first.size(), 1u);
         EXPECT_EQ(r.displayLists[1].first[0].name, "Linux-Virtual");
         EXPECT_EQ(r.displayLists[1].second, "virtual");
       }},
      {"a file answer with only ok",
       {{{"type", "file_ack"}, {"ok", true}}},
       [](Reports& r) {
         // The missing transfer id becomes an empty string, and the two optional fields stay
         // unset.
         EXPECT_EQ(r.fileAcks, (std::vector<FileTransferAck>{{"", true, std::nullopt, std::nullopt}}));
       }},
      {"a cursor shape without an image",
       {{{"type", "cursor_shape"}, {"width", 32}, {"height", 24}, {"hotspot_x", 3}, {"visible", true}}},
       [](Reports& r) {
         // The missing hotspot_y reads as 0, and a shape without image data is still reported,
         // with no pixels.
         ASSERT_EQ(r.cursorShapes.size(), 1u);
         EXPECT_EQ(r.cursorShapes[0].width, 32);
         EXPECT_EQ(r.cursorShapes[0].hotspotY, 0);
         EXPECT_TRUE(r.cursorShapes[0].rgbaData.empty());
       }},
      {"errors need their text",
       {{{"type", "error"}}, {{"type", "error"}, {"message", "Display gone"}}},
       [](Reports& r) { EXPECT_EQ(r.errors, (std::vector<std::string>{"Display gone"})); }},
  };
}

TEST(ControlChannel, DispatchReadsEachMessageAsTheViewerMust) {
  for (const DispatchRow& row : dispatchRows()) {
    SCOPED_TRACE(row.name);
    // Each row needs a fresh connection: reports pile up in Reports, and a clipboard text repeated
    // from an earlier row would be dropped.
    ConnectedRig connected;
    for (const nlohmann::json& message : row.messages) connected.session->send(message);
    expectStillReading(connected, "marker");
    connected.rig.drainMain();
    connected.rig.reports->read([&] {
      // The marker is an error report itself and has to go before the check, because the row about
      // errors compares the whole list.
      std::erase(connected.rig.reports->errors, "marker");
      row.check(*connected.rig.reports);
      // read hands back what its callback returns, so this callback returns a value that nobody
      // uses.
      return 0;
    });
  }
}

// The round trip is the viewer's wall clock minus the pong's ts_us. The rig's clock is set by
// hand, which makes the expected milliseconds exact.
TEST(ControlChannel, PongsMeasureTheRoundTripAgainstTheWallClock) {
  ConnectedRig connected;
  auto& wall = *connected.rig.wallMicros;
  auto statsCount = [&] { return connected.rig.reports->read([&] { return connected.rig.reports->stats.size(); }); };
  wall = 1'700'000'000'020'000;
  // In the future, negative, missing: liveness only, no statistics.
  const std::size_t before = statsCount();
  // This ts_us lies 10,000 microseconds ahead of the clock and would give -10 ms.
  connected.session->send({{"type", "pong"}, {"ts_us", 1'700'000'000'030'000}});
  connected.session->send({{"type", "pong"}, {"ts_us", -5}});
  connected.session->send({{"type", "pong"}});
  expectStillReading(connected, "marker");
  connected.rig.drainMain();
  EXPECT_EQ(statsCount(), before);
  // 1'700'000'000'020'000 - 1'700'000'000'000'000 = 20,000 microseconds, reported as 20.0 ms. The
  // host_rx_us in the message doesn't change the result.
  connected.session->send({{"type", "pong"}, {"ts_us", 1'700'000'000'000'000}, {"host_rx_us", 1}});
  ASSERT_TRUE(connected.rig.reports->waitFor([&] { return connected.rig.reports->stats.size() > before; }));
  EXPECT_EQ(connected.rig.reports->read([&] { return connected.rig.reports->stats.back().rttMs; }), 20.0);
  // The current microsecond: 0 ms is reported.
  connected.session->send({{"type", "pong"}, {"ts_us", 1'700'000'000'020'000}});
  ASSERT_TRUE(connected.rig.reports->waitFor([&] { return connected.rig.reports->stats.size() > before + 1; }));
  EXPECT_EQ(connected.rig.reports->read([&] { return connected.rig.reports->stats.back().rttMs; }), 0.0);
}

TEST(ControlChannel, UnlockRestatesTheStreamThenAsksForTheDisplays) {
  ConnectedRig connected;
  connected.session->send({{"type", "host_unlocked"}});
  // A ping may come at any moment, so those read before the first answer are skipped. What follows
  // must be the same start_session message as after the handshake, and then list_displays.
  nlohmann::json first = connected.session->readMessage();
  while (first["type"] == "ping") first = connected.session->readMessage();
  EXPECT_EQ(first, defaultRequest().startSessionMessage());
  EXPECT_EQ(connected.session->readMessage()["type"], "list_displays");
  ASSERT_TRUE(connected.rig.reports->waitFor([&] { return connected.rig.reports->unlocks == 1; }));
}

TEST(ControlChannel, MessagesParseAsTheirTypesOrNotAtAll) {
  struct Row {
    const char* text;
    bool reads;
  };
  // A message is refused when its type or a field it can't do without is missing or mistyped, or
  // when text follows the JSON. Unknown extra fields are ignored, and a timestamp out of range
  // costs only the timestamp. Keys are matched by case, so "TYPE" is no type.
  const std::vector<Row> rows = {
      {R"({"type":"pong","ts_us":18446744073709551615})", true},
      {R"({"type":"pong","ts_us":1.5e300})", true},
      {R"({"type":"host_unlocked","extra":[1,2,{"deep":null}]})", true},
      {R"({"type":"disconnect"})", true},
      {R"({"type":"clipboard_set"})", false},
      {R"({"type":"clipboard_set","text":5})", false},
      {R"({"type":"display_list","displays":{"id":1}})", false},
      {R"({"type":"error","message":null})", false},
      {R"({"type":null})", false},
      {R"({"TYPE":"pong"})", false},
      {R"({"type":"pong"} trailing)", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(HostControlMessage::parse(asBytes(row.text)).has_value(), row.reads) << row.text;
  auto pong = HostControlMessage::parse(asBytes(R"({"type":"pong","ts_us":1.5e300})"));
  // 1.5e300 is a valid JSON number but fits no 64-bit integer: the pong still parses, with no
  // timestamp.
  EXPECT_FALSE(std::get<HostControlMessage::Pong>(pong->value).tsUs.has_value());
  auto largest = HostControlMessage::parse(asBytes(R"({"type":"pong","ts_us":18446744073709551615})"));
  // 2^64 - 1, the largest value the field can hold, has to arrive unrounded. Passing it through a
  // double would change it.
  EXPECT_EQ(std::get<HostControlMessage::Pong>(largest->value).tsUs, 18446744073709551615ULL);
}

}  // namespace
}  // namespace varnox::test
