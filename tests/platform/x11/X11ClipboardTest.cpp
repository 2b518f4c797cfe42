/*
 * Checks how X11Clipboard instances on one test X server see each other's copies. A test sets
 * contents on one instance and polls the other through eventually, because a change reaches
 * another client only after some delay. The change count starts at 0 at open and tells a new copy
 * from contents that were already there. Later tests cover large contents, a text-only reader, and
 * the loss of an owner or of the server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/x11/X11Clipboard.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

// The condition is tried before the clock is read, so one that already holds passes at once, and
// one that turns true during the last sleep still counts.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class X11ClipboardTest : public testing::Test {
 protected:
  // EXPECT rather than ASSERT, since ASSERT returns void and cannot stand in a function with a
  // result.
  std::unique_ptr<X11Clipboard> open(X11Clipboard::Reading reading = X11Clipboard::Reading::textAndImages) {
    std::string whyNot;
    std::unique_ptr<X11Clipboard> clipboard = X11Clipboard::open(server_.display(), reading, whyNot);
    EXPECT_NE(clipboard, nullptr) << whyNot;
    return clipboard;
  }

  // Built anew for each test, so no clipboard contents carry over; clipboards local to a test body
  // are destroyed before it.
  test::XvfbServer server_;
};

TEST_F(X11ClipboardTest, TextCopiedByOneClientIsSeenOnceByAnother) {
  std::unique_ptr<X11Clipboard> ours = open(), theirs = open();
  EXPECT_EQ(ours->contents().changeCount, 0);
  EXPECT_EQ(ours->contents().text, std::nullopt);

  EXPECT_EQ(theirs->setText("grüße"), 1);
  ASSERT_TRUE(eventually([&] { return ours->contents().changeCount == 1; }));
  EXPECT_EQ(ours->contents().text, "grüße");

  // Our own copy counts once for us, and the other side sees it.
  EXPECT_EQ(ours->setText("back"), 2);
  // Waits on the text rather than the count: theirs is already at 1 from its own copy.
  ASSERT_TRUE(eventually([&] { return theirs->contents().text == "back"; }));
  EXPECT_EQ(ours->contents().changeCount, 2);
  EXPECT_EQ(ours->contents().text, "back");
}

TEST_F(X11ClipboardTest, WhatIsOnTheClipboardAtOpenIsTheBaseline) {
  std::unique_ptr<X11Clipboard> theirs = open();
  theirs->setText("before");
  // Each poll opens a fresh client, so this passes only once the text is there for a newcomer to
  // find at open.
  ASSERT_TRUE(eventually([&] { return open()->contents().text == "before"; }));
  std::unique_ptr<X11Clipboard> later = open();
  EXPECT_EQ(later->contents().changeCount, 0);
  EXPECT_EQ(later->contents().text, "before");
}

TEST_F(X11ClipboardTest, LargeContentsTravelIncrementallyBothWays) {
  std::unique_ptr<X11Clipboard> ours = open(), theirs = open();
  std::string text(1024 * 1024 + 7, 'x');
  // Since 997 % 26 is 9, the marks run a, j, s, b and so on, and a lost or swapped chunk would
  // break the comparison.
  for (std::size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
  theirs->setText(text);
  ASSERT_TRUE(eventually([&] { return ours->contents().changeCount == 1; }));
  EXPECT_EQ(ours->contents().text, text);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  png.resize(600 * 1024, 0x5a);
  ours->setPng(png);
  // Their own text was change 1, so our image is change 2.
  ASSERT_TRUE(eventually([&] { return theirs->contents().changeCount == 2; }));
  EXPECT_EQ(theirs->contents().png, png);
  EXPECT_EQ(theirs->contents().text, std::nullopt);
}

TEST_F(X11ClipboardTest, ATextOnlyClipboardDoesNotFetchImages) {
  std::unique_ptr<X11Clipboard> textOnly = open(X11Clipboard::Reading::textOnly), theirs = open();
  theirs->setPng(Bytes(64, 1));
  // The change is counted even though its contents are of a kind this reader leaves out.
  ASSERT_TRUE(eventually([&] { return textOnly->contents().changeCount == 1; }));
  EXPECT_EQ(textOnly->contents().png, std::nullopt);
  EXPECT_EQ(textOnly->contents().text, std::nullopt);
}

TEST_F(X11ClipboardTest, AnOwnerThatGoesAwayEmptiesTheClipboard) {
  std::unique_ptr<X11Clipboard> ours = open(), theirs = open();
  theirs->setText("short-lived");
  ASSERT_TRUE(eventually([&] { return ours->contents().text == "short-lived"; }));
  theirs.reset();
  // The copy was change 1; the owner's leaving is change 2.
  ASSERT_TRUE(eventually([&] { return ours->contents().changeCount == 2; }));
  EXPECT_EQ(ours->contents().text, std::nullopt);
}

TEST_F(X11ClipboardTest, AServerThatGoesAwayStopsItWithoutHarm) {
  std::unique_ptr<X11Clipboard> ours = open();
  ours->setText("kept");
  server_.stop();
  ASSERT_TRUE(eventually([&] { return !ours->alive(); }));
  // With the server gone the count stays at 1 and the last contents remain readable.
  EXPECT_EQ(ours->setText("lost"), 1);
  EXPECT_EQ(ours->contents().text, "kept");
}

TEST(X11ClipboardOpenTest, ADisplayThatIsNotThereIsRefusedWithItsName) {
  std::string whyNot;
  EXPECT_EQ(X11Clipboard::open(":59996", X11Clipboard::Reading::textOnly, whyNot), nullptr);
  EXPECT_EQ(whyNot, "cannot open X display :59996");
}

}  // namespace
}  // namespace varnox::platform
