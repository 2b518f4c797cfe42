/*
 * Runs a session controller against a real X clipboard on a private Xvfb server, with a second
 * clipboard client playing the other program. Copies made by that client must turn up in the
 * fixture's log as clipboard sends, and what the host sends must become readable to that client.
 * The X side moves in real time and the session side by the scheduler, so each step first polls
 * until the X server has caught up and only then advances the scheduler.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/media/X11HostClipboard.hpp"
#include "platform/x11/X11Clipboard.hpp"
#include "tests/support/x11/XvfbServer.hpp"
#include "tests/viewer/session/ControllerFixture.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Polls about every millisecond and gives up after 30 seconds. The condition is tried before the
// clock is read, so it is tested at least once and one that already holds returns without
// sleeping.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The session on the desktop's real clipboard, with another program on the
// same X server copying and pasting beside it.
class SessionX11ClipboardTest : public test::ControllerTest {
 protected:
  SessionX11ClipboardTest() {
    std::string whyNot;
    otherProgram =
        platform::X11Clipboard::open(server.display(), platform::X11Clipboard::Reading::textAndImages, whyNot);
    EXPECT_TRUE(otherProgram) << whyNot;
  }

  // The other program copies; returns once the session's clipboard has seen it.
  void otherProgramCopies(const std::function<void()>& copy) {
    // The count is read before the copy. Read afterwards, it might already include the change, and
    // the wait would run into its deadline.
    std::int64_t before = desktop->changeCount();
    copy();
    ASSERT_TRUE(eventually([&] { return desktop->changeCount() != before; }));
  }
  Log clipboardSends() {
    Log sent;
    for (std::string& entry : log.take())
      if (entry.starts_with("clipboard")) sent.push_back(std::move(entry));
    return sent;
  }

  // Declared before both clipboards, so it is destroyed after them and their connections never
  // outlive the server.
  test::XvfbServer server;
  std::unique_ptr<platform::X11Clipboard> otherProgram;
  std::unique_ptr<X11HostClipboard> desktop;
};

TEST_F(SessionX11ClipboardTest, CopiesGoBothWaysAndWhatTheHostSentIsNeverSentBack) {
  ASSERT_TRUE(otherProgram);
  otherProgram->setText("copied before the session");
  desktop = std::make_unique<X11HostClipboard>(server.display(), true);
  ASSERT_TRUE(eventually([&] { return desktop->text() == "copied before the session"; }));
  clipboard = desktop.get();
  auto controller = make();
  controller->start({1000, 700}, 1);
  host().onPhaseChanged(ConnectionPhase::connected());
  // The text was on the clipboard before the session started, so it is no new copy and nothing may
  // be sent for it.
  scheduler.advance(900ms);
  EXPECT_EQ(clipboardSends(), Log{});

  otherProgramCopies([&] { otherProgram->setText("naïve café"); });
  scheduler.advance(450ms);
  EXPECT_EQ(clipboardSends(), Log{"clipboard:naïve café"});

  Bytes image = test::pngBytes(4096);
  otherProgramCopies([&] { otherProgram->setPng(image); });
  scheduler.advance(450ms);
  EXPECT_EQ(clipboardSends(), Log{"clipboardImage:4096"});

  host().onRemoteClipboard("from the host");
  ASSERT_TRUE(eventually([&] { return otherProgram->contents().text == "from the host"; }));
  Bytes hostImage = test::pngBytes(70000);
  host().onRemoteClipboardImage(hostImage);
  ASSERT_TRUE(eventually([&] { return otherProgram->contents().png == hostImage; }));
  EXPECT_EQ(controller->toastMessage().get(), "Synced Image Clipboard");
  // The host's text and image have now changed the same clipboard the session watches. Local
  // copies were sent within 450 ms above, so an echo would have shown up by the end of 2 s.
  scheduler.advance(2s);
  EXPECT_EQ(clipboardSends(), Log{});

  // Bytes that are no PNG never reach the other programs.
  host().onRemoteClipboardImage(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
  // Each byte equals the first byte of the PNG signature, so a check of that byte alone would let
  // this through.
  host().onRemoteClipboardImage(Bytes(400000, 0x89));
  scheduler.advance(1s);
  EXPECT_EQ(otherProgram->contents().png, hostImage);
  EXPECT_EQ(clipboardSends(), Log{});
  controller->stop();
}

}  // namespace
}  // namespace varnox
