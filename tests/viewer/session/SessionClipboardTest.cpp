/*
 * Drives a session controller through its fake clipboard, file chooser, client and clock, and
 * compares the log of what went to the host with what was expected. The host's side is played by
 * calling the controller's own callbacks. Local copies are noticed only by a watcher that ticks
 * every 450 ms, so a test copies, advances the clock and then reads the log. Reading takes the
 * entries out, so each check sees only what happened since the one before.
 */
#include <gtest/gtest.h>

#include "tests/viewer/session/ControllerFixture.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

class SessionClipboardTest : public test::ControllerTest {
 protected:
  // A session that is connected, with the watcher started on what the
  // clipboard held before.
  std::shared_ptr<SessionController> connected() {
    // The order counts: the session starts, then the host reports the connection, and the entries
    // of both are thrown away so that tests begin with an empty log.
    auto controller = make();
    controller->start({1000, 700}, 1);
    host().onPhaseChanged(ConnectionPhase::connected());
    log.take();
    return controller;
  }
  // Only what went to the host about the clipboard.
  Log clipboardSends() {
    // The whole log is emptied, entries of other kinds included, so those cannot be checked after
    // this call.
    Log sent;
    for (std::string& entry : log.take())
      if (entry.starts_with("clipboard") || entry.starts_with("paste")) sent.push_back(std::move(entry));
    return sent;
  }
};

TEST_F(SessionClipboardTest, ACopyReachesTheHostAtTheNextTickOnceAndWhatWasThereBeforeNever) {
  pasteboard.copy("before the session");
  auto controller = connected();
  // 900 ms are two full ticks, so the next one is due exactly 450 ms later. The steps of 449 ms
  // and 1 ms below stand on either side of it.
  scheduler.advance(900ms);
  EXPECT_EQ(clipboardSends(), Log{});
  pasteboard.copy("hello");
  scheduler.advance(449ms);
  EXPECT_EQ(clipboardSends(), Log{});
  scheduler.advance(1ms);
  EXPECT_EQ(clipboardSends(), Log{"clipboard:hello"});
  // A new copy with the same text changes the clipboard but not its content, so nothing is sent
  // again.
  pasteboard.copy("hello");
  scheduler.advance(1s);
  EXPECT_EQ(clipboardSends(), Log{});
  controller->stop();
  pasteboard.copy("after the session");
  scheduler.advance(5s);
  EXPECT_EQ(clipboardSends(), Log{});
  // Stopping also cancels the watcher's next tick; otherwise one would still be pending.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(SessionClipboardTest, ACopyWhileNotConnectedGoesAtTheFirstTickAfterTheConnectionIsBack) {
  auto controller = connected();
  host().onPhaseChanged(ConnectionPhase::reconnecting("Reconnecting to Studio…"));
  pasteboard.copy("made offline");
  // Several ticks pass while the connection is away. They must not mark the text as seen, or it
  // would be lost once the connection is back.
  scheduler.advance(2s);
  EXPECT_EQ(clipboardSends(), Log{});
  host().onPhaseChanged(ConnectionPhase::connected());
  scheduler.advance(450ms);
  EXPECT_EQ(clipboardSends(), Log{"clipboard:made offline"});
}

TEST_F(SessionClipboardTest, AnImageGoesWhenThereIsNoNewTextAndOnlyAsPngUpToItsLimit) {
  auto controller = connected();
  // The host's text now counts as known. The first case below relies on this: the same text is no
  // news, so the image beside it goes.
  host().onRemoteClipboard("from the host");
  scheduler.advance(450ms);
  EXPECT_EQ(clipboardSends(), Log{});
  struct Case {
    std::optional<std::string> text;
    Bytes png;
    Log sent;
  };
  Bytes notPng(1000, 0x42);
  // An empty or absent text leaves the way to the image. 327680 bytes are the most that is sent,
  // one more is not, and neither are bytes that are no PNG.
  const std::vector<Case> cases = {
      {"from the host", test::pngBytes(5000), {"clipboardImage:5000"}},
      {"", test::pngBytes(327680), {"clipboardImage:327680"}},
      {std::nullopt, test::pngBytes(327681), {}},
      {std::nullopt, notPng, {}},
      {std::nullopt, Bytes{}, {}},
      // Text first: the image beside a new text stays here.
      {"new text", test::pngBytes(100), {"clipboard:new text"}},
  };
  // The cases share one session, so their order matters: what one of them sent is known to the
  // next.
  for (const Case& c : cases) {
    pasteboard.copy(c.text, c.png);
    scheduler.advance(450ms);
    EXPECT_EQ(clipboardSends(), c.sent) << c.png.size();
  }
  // Images are not compared: only a new copy sends one again.
  pasteboard.copy(std::nullopt, test::pngBytes(100));
  scheduler.advance(450ms);
  pasteboard.copy(std::nullopt, test::pngBytes(100));
  scheduler.advance(450ms);
  EXPECT_EQ(clipboardSends(), (Log{"clipboardImage:100", "clipboardImage:100"}));
}

TEST_F(SessionClipboardTest, WhatTheHostSendsLandsOnTheClipboardAndIsNeverSentBack) {
  auto controller = connected();
  host().onRemoteClipboard("remote text");
  EXPECT_EQ(pasteboard.text(), "remote text");
  EXPECT_EQ(controller->toastMessage().get(), std::nullopt);
  scheduler.advance(1s);
  // Copied here once more: the same text as the host's is not news for it.
  pasteboard.copy("remote text");
  scheduler.advance(450ms);
  EXPECT_EQ(clipboardSends(), Log{});

  host().onRemoteClipboardImage(test::pngBytes(2000));
  EXPECT_EQ(pasteboard.png(), test::pngBytes(2000));
  // An image from the host replaces the whole clipboard, so the earlier text is gone.
  EXPECT_EQ(pasteboard.text(), std::nullopt);
  EXPECT_EQ(controller->toastMessage().get(), "Synced Image Clipboard");
  scheduler.advance(1s);
  // Since images are not compared, it is not their content that keeps this one from going back to
  // the host.
  EXPECT_EQ(clipboardSends(), Log{});
}

TEST_F(SessionClipboardTest, OversizedOrForeignContentFromTheHostIsRefusedAndTheClipboardKept) {
  auto controller = connected();
  pasteboard.copy("mine");
  scheduler.advance(450ms);
  // Takes the text's own sending out of the log, and leaves it known to the watcher.
  clipboardSends();
  // The change count also catches a write that would put the same content back.
  std::int64_t count = pasteboard.changeCount();
  Bytes script = {'<', 's', 'c', 'r', 'i', 'p', 't', '>'};
  // Seven bytes cannot hold the eight-byte PNG signature, so the check must not read past a short
  // image.
  Bytes shortSignature = test::pngBytes(7);
  for (const Bytes& image : {script, test::pngBytes(327681), Bytes{}, shortSignature})
    host().onRemoteClipboardImage(image);
  host().onRemoteClipboard(std::string(HostClipboard::maxTextBytes + 1, 'x'));
  EXPECT_EQ(pasteboard.changeCount(), count);
  EXPECT_EQ(pasteboard.text(), "mine");
  EXPECT_EQ(controller->toastMessage().get(), std::nullopt);
  // The largest text that fits is taken.
  host().onRemoteClipboard(std::string(HostClipboard::maxTextBytes, 'y'));
  EXPECT_EQ(pasteboard.text()->size(), HostClipboard::maxTextBytes);
}

TEST_F(SessionClipboardTest, TextTooLargeForOneMessageIsNeitherSyncedNorPasted) {
  auto controller = connected();
  std::string large(HostClipboard::maxTextBytes + 1, 'z');
  // The image is small enough to go alone, but a text that is too large does not make way for it.
  pasteboard.copy(large, test::pngBytes(100));
  scheduler.advance(450ms);
  EXPECT_EQ(clipboardSends(), Log{});
  EXPECT_EQ(controller->toastMessage().get(), "Clipboard Too Large");
  // Another toast is put in between, so that the same words afterwards can only come from the
  // paste.
  controller->showToast("other");
  controller->pasteLocalClipboard(false);
  EXPECT_EQ(clipboardSends(), Log{});
  EXPECT_EQ(controller->toastMessage().get(), "Clipboard Too Large");
  pasteboard.copy(std::string(HostClipboard::maxTextBytes, 'z'));
  scheduler.advance(450ms);
  EXPECT_EQ(clipboardSends().size(), 1u);
}

TEST_F(SessionClipboardTest, APasteSendsTheClipboardTextEvenEmptyAndCountsAsSynced) {
  auto controller = connected();
  // Unlike the watcher, which has nothing to send for an empty clipboard, a paste is the user's
  // own act and goes out with empty text.
  controller->pasteLocalClipboard(false);
  EXPECT_EQ(clipboardSends(), Log{"paste:"});
  EXPECT_EQ(controller->toastMessage().get(), "Pasted Clipboard");
  pasteboard.copy("ls -la");
  controller->pasteLocalClipboard(true);
  EXPECT_EQ(clipboardSends(), Log{"paste:ls -la:shift"});
  EXPECT_EQ(controller->toastMessage().get(), "Terminal Paste Sent");
  // The watcher then sees a text it already sent.
  scheduler.advance(450ms);
  EXPECT_EQ(clipboardSends(), Log{});
}

TEST_F(SessionClipboardTest, DisplaysPinAndFilesGoToTheHostAsTheUserChoseThem) {
  auto controller = connected();
  // The chosen display becomes the active one at once, without waiting for the host's answer.
  controller->selectDisplay("phys:2");
  EXPECT_EQ(controller->activeDisplayId().get(), "phys:2");
  EXPECT_EQ(controller->toastMessage().get(), "Switched Remote Display");
  controller->refreshDisplays();
  EXPECT_EQ(log.take(),
            (Log{R"(control:{"display_id":"phys:2","type":"select_display"})", R"(control:{"type":"list_displays"})"}));

  // A new attempt clears the error of the last one, and the PIN is sent as typed, with its spaces.
  controller->hostPinError().set("Wrong PIN");
  controller->unlockHost(" 1234 ");
  EXPECT_TRUE(controller->isVerifyingPin().get());
  EXPECT_EQ(controller->hostPinError().get(), std::nullopt);
  EXPECT_EQ(log.take(), Log{R"(control:{"pin":" 1234 ","type":"unlock_host"})"});

  // Nothing is chosen here, as when the user cancels. The chooser was still shown, which is why
  // the count below is two.
  controller->pickAndSendFiles();
  EXPECT_EQ(log.take(), Log{});
  files.chosen = {"/home/u/Notes/plan.txt", "/home/u/Pictures/shot one.png"};
  controller->pickAndSendFiles();
  EXPECT_EQ(files.shown, 2);
  EXPECT_EQ(log.take(), (Log{"sendFile:/home/u/Notes/plan.txt", "sendFile:/home/u/Pictures/shot one.png"}));
  // Each file replaces the toast of the one before, so the last name remains, without its folder.
  EXPECT_EQ(controller->toastMessage().get(), "Sending shot one.png\u2026");
  controller->sendDroppedFile("/tmp/drop/report.pdf");
  EXPECT_EQ(log.take(), Log{"sendFile:/tmp/drop/report.pdf"});
  EXPECT_EQ(controller->toastMessage().get(), "Sending report.pdf\u2026");
}

TEST_F(SessionClipboardTest, TheHostsCursorFollowsItsShapesAndAShapeThatCannotBeDrawnIsIgnored) {
  auto controller = make();
  CursorShapePacket shape;
  shape.width = 16;
  shape.height = 16;
  shape.visible = true;
  shape.rgbaData = Bytes(16 * 16 * 4, 0xff);
  host().onCursorShape(shape);
  std::optional<RemoteCursor> first = controller->remoteCursor().get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pointSize(), QSizeF(16, 16));
  CursorShapePacket broken = shape;
  // 1000 bytes are fewer than the 1024 that 16 x 16 pixels need. The next broken shape has enough
  // bytes but an impossible width.
  broken.rgbaData.resize(1000);
  host().onCursorShape(broken);
  broken = shape;
  broken.width = std::int64_t{1} << 40;
  host().onCursorShape(broken);
  // Cursors compare by identity, so this shows that the first one was kept and not built again.
  EXPECT_EQ(controller->remoteCursor().get(), first);
  CursorShapePacket hidden;
  host().onCursorShape(hidden);
  EXPECT_EQ(controller->remoteCursor().get(), std::nullopt);
  // A hidden shape with an image of any size only hides.
  host().onCursorShape(shape);
  shape.visible = false;
  host().onCursorShape(shape);
  EXPECT_EQ(controller->remoteCursor().get(), std::nullopt);
}

TEST_F(SessionClipboardTest, AButtonWithAPositionSendsThePositionFirst) {
  auto controller = make();
  // The host would otherwise press at the old position. The release below has no position and
  // sends the button alone.
  controller->sendPointerButton(MouseButton::right, true, NormalizedPoint{0.25f, 0.75f});
  controller->sendPointerButton(MouseButton::right, false, std::nullopt);
  controller->sendKeyCode(30, true);
  controller->sendReleaseAll();
  EXPECT_EQ(client().takeInputs(),
            (std::vector<test::SentInput>{test::reliable(RemoteInput::pointerAbs(0.25f, 0.75f)),
                                          test::reliable(RemoteInput::pointerButton(MouseButton::right, true)),
                                          test::reliable(RemoteInput::pointerButton(MouseButton::right, false)),
                                          test::reliable(RemoteInput::keyCode(30, true)),
                                          test::reliable(RemoteInput::releaseAll())}));
}

}  // namespace
}  // namespace varnox
