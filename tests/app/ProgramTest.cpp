#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/store/DefaultsStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/x11/XvfbServer.hpp"
#include "tests/ui/common/BuildFolder.hpp"
#include "ui/common/HostingFlag.hpp"

// The program itself, run as the user runs it, on an X server of the test's
// own with its folders in the test's scratch folder.
namespace varnox::test {
namespace {

using namespace std::chrono_literals;

// A window of the X server as the test sees it.
class X11View {
 public:
  explicit X11View(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~X11View() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  X11View(const X11View&) = delete;
  X11View& operator=(const X11View&) = delete;

  // The viewable top-level windows titled `title`, bottom first.
  std::vector<Window> windowsTitled(const std::string& title) {
    std::vector<Window> found;
    for (Window window : stackingOrder()) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, window, &attributes) == 0 || attributes.map_state != IsViewable) continue;
      char* name = nullptr;
      if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
        if (title == name) found.push_back(window);
        XFree(name);
      }
    }
    return found;
  }

  std::vector<Window> stackingOrder() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> order;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
      order.assign(children, children + count);
      XFree(children);
    }
    return order;
  }

  std::optional<pid_t> processOf(Window window) {
    Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success ||
        data == nullptr || items != 1) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    pid_t pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return pid;
  }

  Window focus() {
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused;
  }

  // A window of the test's own over the whole screen, on top of the stack.
  Window coverScreen() {
    Window cover = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1920, 1080, 0, 0, 0);
    XMapRaised(display_, cover);
    XSync(display_, False);
    return cover;
  }

  bool above(Window upper, Window lower) {
    std::vector<Window> order = stackingOrder();
    auto upperAt = std::find(order.begin(), order.end(), upper);
    auto lowerAt = std::find(order.begin(), order.end(), lower);
    return upperAt != order.end() && lowerAt != order.end() && upperAt > lowerAt;
  }

 private:
  Display* display_;
};

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = XvfbServer::unavailableReason()) GTEST_SKIP() << *reason;
    xvfb = std::make_unique<XvfbServer>();
    for (const char* folder : {"config", "data", "runtime"}) std::filesystem::create_directories(home.path() / folder);
    std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
    // Not hosting, so that no run takes the production ports of this machine.
    platform::DefaultsStore defaults(home.path() / "config" / "varnox" / "defaults.json");
    ASSERT_TRUE(ui::HostingFlag::write(defaults, false));
  }

  std::vector<std::string> command(bool withDisplay = true) {
    std::vector<std::string> argv = {"env"};
    if (withDisplay) {
      argv.push_back("DISPLAY=" + xvfb->display());
    } else {
      argv.insert(argv.end(), {"-u", "DISPLAY"});
    }
    argv.insert(argv.end(), {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                             "XDG_DATA_HOME=" + (home.path() / "data").string(),
                             "XDG_RUNTIME_DIR=" + (home.path() / "runtime").string(), "QT_QPA_PLATFORM=xcb",
                             // The dashboard checks for updates when it opens: nothing leaves this computer.
                             "VARNOX_CLOUD_API_BASE_URL=http://127.0.0.1:9", "VARNOX_CLOUD_STUN_HOST=127.0.0.1",
                             "VARNOX_UPDATE_HOST=127.0.0.1:9",
                             // The program's own teardown is not what these runs look at.
                             "ASAN_OPTIONS=detect_leaks=0", program().string()});
    return argv;
  }

  static std::filesystem::path program() { return buildFolder() / "app" / "varnox"; }

  std::future<CommandResult> start() {
    return std::async(std::launch::async, [argv = command()] { return runCommand(argv); });
  }

  TemporaryFolder home;
  std::unique_ptr<XvfbServer> xvfb;
};

TEST_F(ProgramTest, ASecondStartRaisesTheFirstOnesWindowAndEnds) {
  std::future<CommandResult> first = start();
  X11View view(xvfb->display());
  ASSERT_TRUE(eventually([&] { return view.windowsTitled("Varnox").size() == 1; }));
  Window main = view.windowsTitled("Varnox").front();
  std::optional<pid_t> pid = view.processOf(main);
  ASSERT_TRUE(pid);
  // A failed check must not leave the test waiting on a program nobody ends.
  std::unique_ptr<const pid_t, void (*)(const pid_t*)> ender(&*pid,
                                                             [](const pid_t* running) { ::kill(*running, SIGTERM); });
  // The program maps, raises and then focuses its window; the cover must come after all three.
  ASSERT_TRUE(eventually([&] { return view.focus() == main; }));

  Window cover = view.coverScreen();
  ASSERT_TRUE(view.above(cover, main));
  CommandResult second = runCommand(command());
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_TRUE(eventually([&] { return view.above(main, cover); })) << "the first one's window comes to the front";
  EXPECT_EQ(view.windowsTitled("Varnox").size(), 1u) << "and no second program opened a window";

  ender.release();
  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  CommandResult ended = first.get();
  EXPECT_EQ(ended.exitCode, 0) << ended.output;
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoInsteadOfStarting) {
  CommandResult result = runCommand(command(false));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("no X display"), std::string::npos) << result.output;
}

TEST_F(ProgramTest, ADisplayThatGoesAwayEndsItWithoutACrashAndLeavesItsSettings) {
  std::future<CommandResult> run = start();
  {
    // Closed before the server goes: Xlib would end this test program too.
    X11View view(xvfb->display());
    ASSERT_TRUE(eventually([&] { return view.windowsTitled("Varnox").size() == 1; }));
  }
  xvfb->stop();
  CommandResult ended = run.get();
  EXPECT_EQ(ended.exitCode, 1) << "it ends by itself, not by a signal: " << ended.output;
  platform::DefaultsStore defaults(home.path() / "config" / "varnox" / "defaults.json");
  EXPECT_FALSE(ui::HostingFlag::read(defaults));
}

}  // namespace
}  // namespace varnox::test
