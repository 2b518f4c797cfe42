/*
 * Runs a session controller on the real viewer client against a scripted host, to check what
 * crosses the connection both ways. The host's script runs on a thread from playHost(), while the
 * main thread waits through QTest::qWaitFor, which keeps the event loop turning for the client. A
 * test starts the host, then the controller, acts, calls stop() and takes the host's future; what
 * the script stored in the test's plain variables is read after that.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "core/store/HostStore.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "platform/ui-bridge/QtMainScheduler.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/video/TestStreamEncoder.hpp"
#include "tests/support/host/ScriptedHost.hpp"
#include "tests/viewer/client/ClientHarness.hpp"
#include "tests/viewer/session/GuiTestApplication.hpp"
#include "tests/viewer/session/SessionFakes.hpp"
#include "tests/viewer/session/TestPictures.hpp"
#include "tests/viewer/session/VideoSurfaces.hpp"
#include "viewer/session/GlVideoRenderer.hpp"
#include "viewer/session/SessionController.hpp"
#include "viewer/session/VarnoxSessionClient.hpp"

namespace varnox {
namespace {

using test::HostSession;
using test::Rgb;

// Milliseconds, the upper limit for one wait; a wait ends as soon as its condition holds.
constexpr int qtPatience = 60000;
const Rgb teal{0.2, 0.6, 0.8};

// One H.264 key frame of a single colour, as the host's encoder makes it.
Bytes solidKeyFrame(int width, int height, Rgb colour) {
  test::TestStreamOptions options;
  options.codec = test::TestCodec::h264;
  options.width = width;
  options.height = height;
  test::TestStreamEncoder encoder(options);
  platform::VideoPicture picture(platform::PictureFormat::i420, width, height);
  test::YCbCr value = test::toYCbCr(colour, false);
  const std::uint8_t planes[3] = {value.y, value.cb, value.cr};
  // Rows are filled one at a time because a stride may be longer than the visible width. In i420
  // the two colour planes have half the size each way, 160 by 120 for a 320 by 240 picture.
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < picture.planeHeight(plane); ++y)
      std::fill_n(picture.plane(plane) + static_cast<std::ptrdiff_t>(y) * picture.stride(plane),
                  picture.planeWidth(plane), planes[plane]);
  test::EncodedTestFrame frame = encoder.encode(picture, true);
  EXPECT_TRUE(frame.keyFrame);
  return frame.annexB;
}

void sendVideoFrame(HostSession& session, std::uint32_t frameId, ByteView annexB, int width, int height) {
  // The frame is announced as an H.264 key frame, so annexB has to be one. The header takes 16-bit
  // sizes, so width and height must stay within 65535.
  VideoFrameHeader header;
  header.frameId = frameId;
  header.codec = VideoCodec::h264420;
  header.isKeyframe = true;
  header.width = static_cast<std::uint16_t>(width);
  header.height = static_cast<std::uint16_t>(height);
  for (const auto& [kind, payload] : HostSession::videoPayloads(header, annexB, 4)) session.sendDatagram(kind, payload);
}

bool nearColour(QRgb pixel, Rgb expected, int tolerance) {
  // Encoding and colour conversion shift values a little, hence the tolerance. Teal is 51, 153,
  // 204 in bytes, so with a tolerance of 8 red passes from 43 to 59.
  auto close = [&](int drawn, double wanted) { return std::abs(drawn - std::lround(wanted * 255)) <= tolerance; };
  return close(qRed(pixel), expected.r) && close(qGreen(pixel), expected.g) && close(qBlue(pixel), expected.b);
}

// A session controller on the real viewer client, both on the Qt main
// thread, against a scripted host that another thread plays.
class SessionOverClientTest : public testing::Test {
 protected:
  SessionOverClientTest() : application_(test::guiTestApplication()) {
    VarnoxClient::Environment environment;
    environment.main = &main_;
    // playHost() takes the public key for its handshake from this same identity, so the host
    // expects the viewer that the client really is.
    environment.identity = [identity = identity_] { return identity->get(); };
    environment.pathMonitors = paths_.factory();
    client_ = VarnoxClient::create(std::move(environment));
    UserPreferences preferences;
    preferences.preferredCodec = VideoCodec::h264420;
    controller_ = SessionController::create(
        host_.profile(), "linux", preferences, {main_, scheduler_, store_, pasteboard_, files_},
        {std::make_shared<VarnoxSessionClient>(client_), std::make_shared<test::FakeAudioPlayer>(log_), {2, 3}});
  }

  ~SessionOverClientTest() override {
    // Tasks of the client may hold it a moment longer; the main loop runs
    // until it is gone, so that none of them finds the loop missing.
    controller_.reset();
    // Taken before the reset, as client_ has nothing to give afterwards; it watches the client
    // without keeping it alive. The executor and scheduler are members and still exist here, so
    // remaining tasks can run.
    std::weak_ptr<VarnoxClient> gone = client_;
    client_.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.expired(); }, qtPatience));
  }

  std::unique_ptr<test::ShownSurface> shownView(int width, int height) {
    auto shown = std::make_unique<test::ShownSurface>(thisMachine().path, width, height);
    controller_->rendererBox().attach(shown->surface());
    return shown;
  }

  // The host's side of a session: the handshake, then `script` with the
  // session, then every message until the viewer closes.
  std::future<std::vector<nlohmann::json>> playHost(std::function<void(HostSession&)> script) {
    // std::launch::async starts the thread at once, and accept() waits there for the viewer. The
    // future's destructor also waits for the thread, so what a script captures by reference has to
    // be declared before the future.
    return std::async(std::launch::async, [this, script = std::move(script)] {
      std::unique_ptr<HostSession> session = host_.accept();
      test::HandshakeScript handshake;
      handshake.viewerEd25519Pub = identity_->publicKey();
      session->runHandshake(handshake);
      script(*session);
      return session->readUntilClosed();
    });
  }

  bool waitForPhase(ConnectionPhase::Case kind) {
    return QTest::qWaitFor([&] { return controller_->phase().get().kind() == kind; }, qtPatience);
  }

  QApplication& application_;
  // The order of the members matters: store_ is built on defaults_, which is built on temp_, and
  // the client and controller come last because they use what stands above them.
  platform::QtMainExecutor main_;
  platform::QtMainScheduler scheduler_;
  test::TemporaryFolder temp_;
  platform::DefaultsStore defaults_{temp_.path() / "defaults.json"};
  HostStore store_{defaults_};
  test::FakePasteboard pasteboard_;
  test::FakeFileChooser files_;
  test::CallLog log_;
  test::ScriptedHost host_;
  std::shared_ptr<test::TestIdentity> identity_ = std::make_shared<test::TestIdentity>();
  test::FakePathMonitors paths_;
  std::shared_ptr<VarnoxClient> client_;
  std::shared_ptr<SessionController> controller_;
};

TEST_F(SessionOverClientTest, ConnectsShowsTheHostsFirstPictureAndSaysGoodbyeWhenStopped) {
  constexpr int width = 320;
  constexpr int height = 240;
  const Bytes keyFrame = solidKeyFrame(width, height, teal);
  nlohmann::json startSession;
  std::future<std::vector<nlohmann::json>> host = playHost([&](HostSession& session) {
    startSession = session.expect("start_session");
    session.expect("list_displays");
    // Video goes out only after the viewer's bind datagram has come in over UDP.
    session.expectDatagram(UdpKind::udpBind);
    sendVideoFrame(session, 1, keyFrame, width, height);
  });
  auto view = shownView(width, height);

  // The viewer asks for 640 by 480, but the picture is 320 by 240; the size checked below must
  // come from the video and not from the request.
  controller_->start({640, 480}, 1.0);
  ASSERT_TRUE(waitForPhase(ConnectionPhase::Case::connected));
  std::shared_ptr<GlVideoRenderer> renderer = controller_->rendererBox().renderer();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return renderer->currentVideoSize() == GlVideoRenderer::VideoSize{width, height};
      },
      qtPatience));
  auto tealShown = [&](const QImage& image) { return nearColour(image.pixel(width / 2, height / 2), teal, 8); };
  EXPECT_TRUE(tealShown(test::screenWhen(view->widget(), tealShown)));

  // Drops what connecting has logged, so that the comparison sees stop() alone.
  log_.take();
  controller_->stop();
  EXPECT_EQ(log_.take(), std::vector<std::string>{"audio.stop"});
  ASSERT_TRUE(waitForPhase(ConnectionPhase::Case::disconnected));
  // Waits for the host's thread to finish; startSession is written there and read only after this.
  std::vector<nlohmann::json> received = host.get();
  EXPECT_EQ(startSession["codec"], "h264_420");
  EXPECT_EQ(startSession["width"], 640);
  EXPECT_EQ(startSession["height"], 480);
  ASSERT_FALSE(received.empty());
  // The goodbye is the last word before the connection closes.
  EXPECT_EQ(received.back(), (nlohmann::json{{"type", "disconnect"}, {"reason", "user_disconnect"}}));
}

// Only the messages a user's actions make, in order.
std::vector<nlohmann::json> actionsOf(const std::vector<nlohmann::json>& messages) {
  static const std::set<std::string> kept = {"select_display", "unlock_host",       "input_event",    "paste_text",
                                             "clipboard_set",  "set_stream_config", "resize_display", "file_offer"};
  std::vector<nlohmann::json> out;
  // Copied, so that the erasing leaves the caller's messages whole. Erasing a key that a message
  // lacks changes nothing.
  for (nlohmann::json message : messages) {
    if (!kept.contains(message.value("type", ""))) continue;
    // What the client makes up itself.
    for (const char* key : {"transfer_id", "sha256_hex", "seq"}) message.erase(key);
    out.push_back(std::move(message));
  }
  return out;
}

TEST_F(SessionOverClientTest, WhatTheUserDoesReachesTheHostAndWhatTheHostSaysReachesTheSession) {
  test::TemporaryFolder files;
  const std::filesystem::path notes = files.path() / "notes.txt";
  { std::ofstream(notes) << "twelve bytes"; }
  // Set on the host's thread and polled on the main one, hence atomic. copied and beforeTheFile
  // need no such guard because they are read after host.get().
  std::atomic<bool> hostHasTheCopy = false;
  std::string copied;
  std::vector<nlohmann::json> beforeTheFile;
  std::future<std::vector<nlohmann::json>> host = playHost([&](HostSession& session) {
    session.expect("start_session");
    session.expect("list_displays");
    session.send({{"type", "display_list"},
                  {"displays",
                   {RemoteDisplayInfo{"main", "Main", 2560, 1440, 1.0, false, true}.toJson(),
                    RemoteDisplayInfo{"side", "Side", 1920, 1080, 1.0, false, false}.toJson()}},
                  {"active_id", "main"}});
    session.send({{"type", "host_lock_required"}, {"error", "Wrong PIN"}});
    session.send({{"type", "clipboard_set"}, {"text", "from the host"}, {"seq", 1}});
    // expect() passes over other messages until this one comes. If the viewer sent the host's text
    // back, that would be the first clipboard_set and the check of copied at the end would fail.
    copied = session.expect("clipboard_set").value("text", "");
    hostHasTheCopy = true;
    nlohmann::json offer = session.expect("file_offer");
    // What both expect() calls above passed over, without the messages they returned: the user's
    // actions up to the file offer.
    beforeTheFile = session.skipped();
    session.send({{"type", "host_unlocked"}});
    session.send({{"type", "file_ack"},
                  {"transfer_id", offer["transfer_id"]},
                  {"ok", true},
                  {"saved_path", "Downloads/Varnox/notes.txt"}});
  });

  controller_->start({800, 600}, 1.0);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return controller_->remoteDisplays().get().size() == 2 && controller_->needsHostPin().get() &&
               controller_->hostPinError().get() == "Wrong PIN" && pasteboard_.text() == "from the host";
      },
      qtPatience));
  EXPECT_EQ(controller_->activeDisplayId().get(), "main");
  controller_->selectDisplay("side");
  controller_->unlockHost("4821");
  controller_->sendKeyCode(30, true);
  controller_->sendKeyCode(30, false);
  controller_->pasteLocalClipboard(true);
  // One call makes two messages, set_stream_config and then resize_display with the 800 by 600
  // given to start().
  controller_->applyStreamConfig();
  // Another program copies; the watcher's next look sends it.
  pasteboard_.copy("from the viewer");
  // The script expects the clipboard before the file. An offer sent earlier would be passed over
  // while it waits for clipboard_set, and no ack would follow.
  ASSERT_TRUE(QTest::qWaitFor([&] { return hostHasTheCopy.load(); }, qtPatience));
  controller_->sendDroppedFile(notes);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !controller_->needsHostPin().get() &&
               controller_->toastMessage().get() == "File sent to Downloads/Varnox/notes.txt";
      },
      qtPatience));
  controller_->stop();
  host.get();

  // Preference values come from a default UserPreferences, as in the fixture, so a changed default
  // needs no change here. The bitrate is kept in Mbps and sent in kbps, hence the factor of 1000.
  const std::vector<nlohmann::json> expected = {
      {{"type", "select_display"}, {"display_id", "side"}},
      {{"type", "unlock_host"}, {"pin", "4821"}},
      {{"type", "input_event"}, {"event", RemoteInput::keyCode(30, true).toJson()}},
      {{"type", "input_event"}, {"event", RemoteInput::keyCode(30, false).toJson()}},
      // The host's own text, pasted back on purpose; it was never synced back.
      {{"type", "paste_text"}, {"text", "from the host"}, {"shift", true}},
      {{"type", "set_stream_config"},
       {"codec", "h264_420"},
       {"bitrate_kbps", UserPreferences{}.bitrateMbps * 1000},
       {"audio_enabled", true},
       {"tv_trackpad_mode", false},
       {"client_cursor", UserPreferences{}.clientCursor},
       {"max_fps", UserPreferences{}.maxFps},
       {"auto_bitrate", UserPreferences{}.autoBitrate}},
      {{"type", "resize_display"},
       {"width", 800},
       {"height", 600},
       {"scale", 1.0},
       {"max_fps", UserPreferences{}.maxFps}},
  };
  // No clipboard message besides: the host's text never went back.
  EXPECT_EQ(actionsOf(beforeTheFile), expected);
  EXPECT_EQ(copied, "from the viewer");
}

}  // namespace
}  // namespace varnox
