/*
 * Checks which clipboard changes the injector's watcher reports, first with a clipboard in memory
 * and then with the real one of an Xvfb server. The injector gets an executor with its own thread,
 * and its callback collects the reported texts under a mutex. Tests change the clipboard, wait
 * until the watcher has looked at it often enough, and compare the whole list of reports. Waiting
 * for looks, not for a fixed time, is what lets a test conclude that something was not reported.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "host/media/InputInjector.hpp"
#include "host/media/X11HostClipboard.hpp"
#include "platform/x11/X11Clipboard.hpp"
#include "tests/host/media/MemoryPasteboard.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;

// The condition is tested at least once and then about every 2 ms, until it holds or five seconds
// are over.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The system clipboard, counting how often the watcher looks at it.
class CountingX11Pasteboard final : public HostClipboard {
 public:
  explicit CountingX11Pasteboard(const std::string& display) : clipboard_(display, false) {}
  // The count goes up before the clipboard is asked, so a waiting test can see the new number
  // while this look is still under way.
  std::int64_t changeCount() override {
    ++countReads_;
    return clipboard_.changeCount();
  }
  std::optional<std::string> text() override { return clipboard_.text(); }
  std::optional<Bytes> png() override { return clipboard_.png(); }
  void setText(const std::string& text) override { clipboard_.setText(text); }
  bool setPng(const Bytes& png) override { return clipboard_.setPng(png); }
  int countReads() const { return countReads_.load(); }

 private:
  X11HostClipboard clipboard_;
  // Atomic because the test thread reads it while the watcher counts on another.
  std::atomic<int> countReads_{0};
};

// Pasteboard is the concrete type, not HostClipboard, because the tests need its countReads().
template <typename Pasteboard>
class WatcherFixture : public testing::Test {
 protected:
  // The executor's thread runs before the injector is created, and the callback is set before a
  // test starts the watcher. The test keeps its own share of the clipboard so that it can change
  // it later.
  void makeInjector(std::shared_ptr<Pasteboard> pasteboard) {
    pasteboard_ = std::move(pasteboard);
    main_.startThread();
    injector_ = InputInjector::create(server_.display(), main_, pasteboard_);
    injector_->onLocalClipboardChanged = [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      reports_.push_back(text);
    };
  }
  // The injector ends while the executor is still running, and before the list and mutex that its
  // callback uses are destroyed.
  void TearDown() override {
    injector_.reset();
    main_.stop();
  }

  // The watcher takes its baseline on the main thread: what is posted after
  // it runs after it.
  void startWatcher() {
    injector_->startClipboardWatcher();
    drainMain();
  }
  // Waits until a task posted now has run. The task refers to the local promise, which the wait
  // keeps alive. Calling this on the executor's own thread would wait for ever.
  void drainMain() {
    std::promise<void> drained;
    main_.post([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  // Waits until the watcher has looked at the clipboard `polls` more times.
  void letPoll(int polls = 2) {
    // Counted from now, so looks made before the call do not help. A failed ASSERT leaves only
    // this helper: the test carries on, marked as failed.
    int target = pasteboard_->countReads() + polls;
    ASSERT_TRUE(eventually([&] { return pasteboard_->countReads() >= target; }));
  }

  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Compares the complete list, so a missing, extra or misplaced report does not match. It returns
  // at the first match; a later extra report needs another check.
  bool reported(const std::vector<std::string>& expected) {
    return eventually([&] { return reports() == expected; });
  }

  test::XvfbServer server_;
  platform::AsioMainExecutor main_;
  std::shared_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<InputInjector> injector_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

class InputInjectorWatcherTest : public WatcherFixture<test::MemoryPasteboard> {
 protected:
  void SetUp() override { makeInjector(std::make_shared<test::MemoryPasteboard>()); }
};

TEST_F(InputInjectorWatcherTest, ACopyIsReportedOnceAndWhatWasThereAtStartNever) {
  // Set before the watcher starts, so it belongs to the baseline.
  pasteboard_->replace("before", std::nullopt);
  startWatcher();
  letPoll();
  EXPECT_TRUE(reports().empty());

  pasteboard_->replace("copied", std::nullopt);
  ASSERT_TRUE(reported({"copied"}));
  // The same text copied again, an image, nothing and empty text are not reported.
  pasteboard_->replace("copied", std::nullopt);
  // Without a wait after each change, the watcher could see just the last of them and the others
  // would go untested.
  letPoll();
  pasteboard_->replace(std::nullopt, Bytes{0x89, 'P', 'N', 'G'});
  letPoll();
  pasteboard_->replace("", std::nullopt);
  letPoll();
  pasteboard_->replace("next", std::nullopt);
  EXPECT_TRUE(reported({"copied", "next"}));
}

TEST_F(InputInjectorWatcherTest, TextFromTheViewerIsNeverReportedBack) {
  startWatcher();
  injector_->setClipboardText("from viewer");
  // The text is put on the clipboard asynchronously. Replacing it before it has arrived would test
  // nothing.
  ASSERT_TRUE(eventually([&] { return pasteboard_->text() == "from viewer"; }));
  letPoll();
  // The same text copied again on the host is a new change, yet must still be taken for the
  // viewer's.
  pasteboard_->replace("from viewer", std::nullopt);
  letPoll();
  EXPECT_TRUE(reports().empty());
  // Shows that the watcher was still at work, so the empty list above means something.
  pasteboard_->replace("from host", std::nullopt);
  EXPECT_TRUE(reported({"from host"}));
}

TEST_F(InputInjectorWatcherTest, TextTooLargeToSendIsNotReported) {
  startWatcher();
  // One byte over the limit is dropped; exactly the limit, below, is still reported.
  pasteboard_->replace(std::string(HostClipboard::maxTextBytes + 1, 'x'), std::nullopt);
  letPoll();
  EXPECT_TRUE(reports().empty());
  std::string largest(HostClipboard::maxTextBytes, 'y');
  pasteboard_->replace(largest, std::nullopt);
  EXPECT_TRUE(reported({largest}));
}

TEST_F(InputInjectorWatcherTest, StartingTwiceLeavesOneWatcherThatStopStops) {
  // Stopping a watcher that was not started must do no harm.
  injector_->stopClipboardWatcher();
  injector_->startClipboardWatcher();
  injector_->startClipboardWatcher();
  letPoll();
  injector_->stopClipboardWatcher();
  // Let a poll that was already on its way arrive.
  drainMain();
  int reads = pasteboard_->countReads();
  pasteboard_->replace("after stop", std::nullopt);
  // Long enough for a second watcher, had one been left over, to make its first look and more.
  std::this_thread::sleep_for(InputInjector::clipboardFirstPoll + 2 * InputInjector::clipboardPollInterval);
  EXPECT_EQ(pasteboard_->countReads(), reads);
  EXPECT_TRUE(reports().empty());
}

class InputInjectorX11ClipboardTest : public WatcherFixture<CountingX11Pasteboard> {
 protected:
  void SetUp() override { makeInjector(std::make_shared<CountingX11Pasteboard>(server_.display())); }
};

TEST_F(InputInjectorX11ClipboardTest, AnotherProgramsCopyIsSeenOnceAndOurOwnIsNotEchoed) {
  std::string whyNot;
  // A separate connection plays the other program; whyNot holds the reason if it cannot be opened.
  std::unique_ptr<platform::X11Clipboard> other =
      platform::X11Clipboard::open(server_.display(), platform::X11Clipboard::Reading::textOnly, whyNot);
  ASSERT_NE(other, nullptr) << whyNot;
  startWatcher();

  other->setText("from another program");
  ASSERT_TRUE(reported({"from another program"}));

  injector_->setClipboardText("from the viewer");
  // Read through the other connection, so the text has really passed through the X server.
  ASSERT_TRUE(eventually([&] { return other->contents().text == "from the viewer"; }));
  drainMain();
  letPoll();
  // Two more looks have gone by, and our own text has not joined the list.
  EXPECT_EQ(reports(), std::vector<std::string>{"from another program"});
}

TEST(X11HostClipboardTest, OnlyPngBytesAreWrittenAsAnImage) {
  test::XvfbServer server;
  X11HostClipboard pasteboard(server.display(), true);
  // These bytes begin like a GIF. Besides returning false, the call must leave the change count at
  // 0.
  EXPECT_FALSE(pasteboard.setPng(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}));
  EXPECT_EQ(pasteboard.changeCount(), 0);
  Bytes png(HostClipboard::pngSignature.begin(), HostClipboard::pngSignature.end());
  // The signature and one more byte are no complete picture, but enough to be accepted: the
  // contents behind the signature are not checked.
  png.push_back(0);
  EXPECT_TRUE(pasteboard.setPng(png));
  EXPECT_EQ(pasteboard.png(), png);
}

}  // namespace
}  // namespace varnox
