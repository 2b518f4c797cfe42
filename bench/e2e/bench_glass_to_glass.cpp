// Glass to glass: from a change on the host's screen to the viewer's
// pixels, as a user sees it, for Varnox (the program `varnox` as viewer of
// `varnox-test-host`, each with its defaults) and for TigerVNC (x0vncserver
// and xtigervncviewer, with theirs) on the same two test desktops in the
// same run. The host's screen is drawn by the benchmark, which records when
// it asked the X server for each change; a probe reads the viewer's screen every
// millisecond and records when the change is there. Three measurements per
// session:
//
// - static text: a page of text drawn once; 2 s later its PSNR on the
//   viewer's screen against the host's pixels (against the host's pixels
//   resampled to the viewer's size, when the viewer scales the picture);
// - full-screen colour: the whole screen a new colour every 16 ms;
// - moving rectangle: a 400x300 card with text that moves 6 px every 16 ms.
//
// For each: the latency's p50, p95 and p99 over the changes shown, the
// fraction of the changes shown at all, and the viewer's CPU while they ran.
// Goals (Varnox against TigerVNC in the same run): TigerVNC p50 / Varnox
// p50 and the same of p95 at least 1 for both workloads, at least 95 % of
// the rectangle's changes shown, a viewer within one core, static text at
// 40 dB or more. --benchmark_min_time below 1 s (scripts/bench --quick)
// measures fewer changes in fewer sessions.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/GlassExchange.hpp"
#include "bench/e2e/GlassViewerRole.hpp"
#include "bench/support/RatioMain.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/x11/X11Connection.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/desktop/DesktopPair.hpp"
#include "tests/support/desktop/EndOnSignal.hpp"
#include "tests/support/testhost/TestHostProcess.hpp"
#include "ui/common/HostingFlag.hpp"

namespace {

using namespace varnox;
using namespace varnox::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;
constexpr auto changeInterval = 16ms;
constexpr auto probeInterval = 1ms;
// After the last change, for the late ones to arrive.
constexpr auto tail = 1s;
constexpr auto settleTime = 2s;
constexpr auto sessionBound = 60s;
constexpr int vncPort = 5931;

// How much one run measures: full, or brief for scripts/bench --quick.
struct Plan {
  int repetitions = 5;
  std::size_t changes = 400;
};
Plan& plan() {
  static Plan value;
  return value;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};
Rgb rgbOf(std::uint32_t pixel) {
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

// The colours that tell the changes apart: four levels a channel, so a
// lossy stream still shows which one it is (within 30 of each level), and
// the grey of the background (128) is none of them.
constexpr int levels[4] = {0, 85, 170, 255};
constexpr int paletteSize = 64;
constexpr int tolerance = 30;
constexpr std::uint32_t backgroundGrey = 0x808080;

std::uint32_t paletteColour(int index) {
  return static_cast<std::uint32_t>(levels[(index >> 4) & 3] << 16 | levels[(index >> 2) & 3] << 8 | levels[index & 3]);
}
// Consecutive changes differ, and a colour comes back only 64 changes later.
int colourOfChange(std::size_t change) { return static_cast<int>((change * 37 + 11) % paletteSize); }

std::optional<int> classify(Rgb p) {
  auto level = [](int value) -> std::optional<int> {
    const int nearest = std::clamp((value + 42) / 85, 0, 3);
    if (std::abs(value - levels[nearest]) > tolerance) return std::nullopt;
    return nearest;
  };
  auto r = level(p.r), g = level(p.g), b = level(p.b);
  if (!r || !g || !b) return std::nullopt;
  return *r << 4 | *g << 2 | *b;
}

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// Reads a display's screen as its X server has it.
class ScreenReader {
 public:
  explicit ScreenReader(const std::string& display) {
    std::string whyNot;
    connection_ = platform::X11Connection::open(display, whyNot);
    if (!connection_) throw std::runtime_error(whyNot);
  }
  // 0xRRGGBB pixels, rows top-down; empty when the server refused.
  std::vector<std::uint32_t> read(const Area& area) {
    std::vector<std::uint32_t> pixels;
    XImage* image =
        XGetImage(connection_->display(), connection_->root(), area.x, area.y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    pixels.resize(static_cast<std::size_t>(area.width) * area.height);
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x)
        pixels[static_cast<std::size_t>(y) * area.width + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }

 private:
  std::unique_ptr<platform::X11Connection> connection_;
};

// The host's screen as the benchmark draws it: one window over all of it.
class HostScreen {
 public:
  static constexpr Area textPage{160, 140, 880, 560};
  static constexpr int cardWidth = 400, cardHeight = 300, barHeight = 24;
  static constexpr int cardY = 380;
  static constexpr int cardTravel = 1300;
  static constexpr int cardStep = 6;

  explicit HostScreen(const std::string& display) : painter_(display) {
    display_ = painter_.display();
    window_ = painter_.window(0, 0, screenWidth, screenHeight, backgroundGrey);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    if (XFontStruct* font = XLoadQueryFont(display_, "fixed")) XSetFont(display_, gc_, font->fid);
    const auto depth = static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_)));
    scene_ = XCreatePixmap(display_, window_, screenWidth, screenHeight, depth);
    card_ = XCreatePixmap(display_, window_, cardWidth, cardHeight, depth);
    drawText(card_, {0, 0, cardWidth, cardHeight}, 0);
    // Out of the pictures' way, where the viewers' overlays are not.
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, screenWidth - 1, screenHeight - 1);
    XSync(display_, False);
  }

  // Grey with four squares whose centres the probe finds on the viewer.
  struct Marker {
    int x, y;
    std::uint32_t rgb;
  };
  static constexpr int markerSide = 96;
  static constexpr Marker markers[4] = {
      {320, 240, 0xff0000}, {1600, 240, 0x00ff00}, {320, 840, 0x0000ff}, {1600, 840, 0xff00ff}};
  void showMarkers() {
    fill(window_, {0, 0, screenWidth, screenHeight}, backgroundGrey);
    for (const Marker& marker : markers)
      fill(window_, {marker.x - markerSide / 2, marker.y - markerSide / 2, markerSide, markerSide}, marker.rgb);
    XSync(display_, False);
  }

  void showTextPage() {
    fill(window_, {0, 0, screenWidth, screenHeight}, backgroundGrey);
    drawText(window_, textPage, 1);
    XSync(display_, False);
  }

  // The whole screen in one colour, drawn before this returns.
  void fillScreen(std::uint32_t rgb) {
    fill(window_, {0, 0, screenWidth, screenHeight}, rgb);
    XSync(display_, False);
  }

  static int cardX(std::size_t change) {
    const int travelled = static_cast<int>(change % (2 * cardTravel / cardStep)) * cardStep;
    return 100 + (travelled <= cardTravel ? travelled : 2 * cardTravel - travelled);
  }
  void startCards() {
    fill(scene_, {0, 0, screenWidth, screenHeight}, backgroundGrey);
    XCopyArea(display_, scene_, window_, gc_, 0, 0, screenWidth, screenHeight, 0, 0);
    XSync(display_, False);
    lastCardX_.reset();
  }
  // Moves the card to where `change` has it, with its bar in its colour,
  // in one copy to the window, so that no capture sees it half drawn.
  void showCard(std::size_t change, std::uint32_t barRgb) {
    const int x = cardX(change);
    Area changed{x, cardY, cardWidth, cardHeight};
    if (lastCardX_) {
      fill(scene_, {*lastCardX_, cardY, cardWidth, cardHeight}, backgroundGrey);
      const int left = std::min(x, *lastCardX_);
      changed = {left, cardY, std::max(x, *lastCardX_) + cardWidth - left, cardHeight};
    }
    XCopyArea(display_, card_, scene_, gc_, 0, 0, cardWidth, cardHeight, x, cardY);
    fill(scene_, {x, cardY, cardWidth, barHeight}, barRgb);
    XCopyArea(display_, scene_, window_, gc_, changed.x, changed.y, static_cast<unsigned>(changed.width),
              static_cast<unsigned>(changed.height), changed.x, changed.y);
    XSync(display_, False);
    lastCardX_ = x;
  }

 private:
  void fill(Drawable target, const Area& area, std::uint32_t rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, target, gc_, area.x, area.y, static_cast<unsigned>(area.width),
                   static_cast<unsigned>(area.height));
  }
  // Black lines of text on white, as a terminal or an editor shows them.
  void drawText(Drawable target, const Area& area, int seed) {
    fill(target, area, 0xffffff);
    XSetForeground(display_, gc_, 0x000000);
    static const char* const lines[] = {
        "The quick brown fox jumps over the lazy dog. 0123456789 ()[]{}<>",
        "int main(int argc, char** argv) { return argc > 1 ? 0 : 1; }  // ok",
        "Pack my box with five dozen liquor jugs; sphinx of black quartz.",
        "$ ls -la /usr/share/doc | grep -i video | sort -k5 -n | tail -3",
    };
    for (int y = area.y + 18, row = seed; y + 4 < area.y + area.height; y += 15, ++row) {
      const std::string line = lines[row % 4];
      XDrawString(display_, target, gc_, area.x + 8, y, line.c_str(), static_cast<int>(line.size()));
    }
  }

  ScreenPainter painter_;
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  Pixmap scene_ = 0;
  Pixmap card_ = 0;
  std::optional<int> lastCardX_;
};

// Where the host's screen lies on the viewer's: viewer = offset + scale * host.
struct Mapping {
  double scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
  double x(double hostX) const { return offsetX + scaleX * hostX; }
  double y(double hostY) const { return offsetY + scaleY * hostY; }
  Area area(const Area& host) const {
    const int left = static_cast<int>(std::lround(x(host.x)));
    const int top = static_cast<int>(std::lround(y(host.y)));
    return {left, top, static_cast<int>(std::lround(x(host.x + host.width))) - left,
            static_cast<int>(std::lround(y(host.y + host.height))) - top};
  }
};

// The host's markers on the viewer's screen, once they are all there.
std::optional<Mapping> findMarkers(const std::vector<std::uint32_t>& screen) {
  struct Blob {
    double x = 0, y = 0;
    long count = 0;
  };
  Blob blobs[4];
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x) {
      const Rgb p = rgbOf(screen[static_cast<std::size_t>(y) * screenWidth + x]);
      for (int m = 0; m < 4; ++m) {
        const Rgb want = rgbOf(HostScreen::markers[m].rgb);
        if (std::abs(p.r - want.r) < 50 && std::abs(p.g - want.g) < 50 && std::abs(p.b - want.b) < 50) {
          blobs[m].x += x;
          blobs[m].y += y;
          ++blobs[m].count;
        }
      }
    }
  }
  for (Blob& blob : blobs) {
    if (blob.count < 1000) return std::nullopt;
    blob.x /= static_cast<double>(blob.count);
    blob.y /= static_cast<double>(blob.count);
  }
  const auto& m = HostScreen::markers;
  Mapping mapping;
  // Pixel centres: a marker spans [x - 48, x + 48), centred on x - 0.5.
  mapping.scaleX = (blobs[1].x - blobs[0].x) / (m[1].x - m[0].x);
  mapping.scaleY = (blobs[2].y - blobs[0].y) / (m[2].y - m[0].y);
  mapping.offsetX = blobs[0].x + 0.5 - mapping.scaleX * m[0].x;
  mapping.offsetY = blobs[0].y + 0.5 - mapping.scaleY * m[0].y;
  if (mapping.scaleX < 0.3 || mapping.scaleY < 0.3) return std::nullopt;
  // The fourth checks the other three.
  if (std::abs(mapping.x(m[3].x) - 0.5 - blobs[3].x) > 3 || std::abs(mapping.y(m[3].y) - 0.5 - blobs[3].y) > 3)
    return std::nullopt;
  return mapping;
}

// PSNR of the viewer's pixels against the host's (resampled bilinearly to
// the viewer's grid when the viewer scales), over red, green and blue; 99
// when they are the same.
double psnr(const std::vector<std::uint32_t>& host, const Area& hostArea, const std::vector<std::uint32_t>& viewer,
            const Area& viewerArea, const Mapping& mapping) {
  auto hostAt = [&](int x, int y) {
    x = std::clamp(x, 0, hostArea.width - 1);
    y = std::clamp(y, 0, hostArea.height - 1);
    return rgbOf(host[static_cast<std::size_t>(y) * hostArea.width + x]);
  };
  double sum = 0;
  std::size_t count = 0;
  for (int vy = 0; vy < viewerArea.height; ++vy) {
    for (int vx = 0; vx < viewerArea.width; ++vx) {
      // The host position under this viewer pixel's centre.
      const double hx = (viewerArea.x + vx + 0.5 - mapping.offsetX) / mapping.scaleX - 0.5 - hostArea.x;
      const double hy = (viewerArea.y + vy + 0.5 - mapping.offsetY) / mapping.scaleY - 0.5 - hostArea.y;
      const int x0 = static_cast<int>(std::floor(hx)), y0 = static_cast<int>(std::floor(hy));
      const double fx = hx - x0, fy = hy - y0;
      auto channel = [&](int Rgb::*c) {
        return (1 - fy) * ((1 - fx) * hostAt(x0, y0).*c + fx * hostAt(x0 + 1, y0).*c) +
               fy * ((1 - fx) * hostAt(x0, y0 + 1).*c + fx * hostAt(x0 + 1, y0 + 1).*c);
      };
      const Rgb v = rgbOf(viewer[static_cast<std::size_t>(vy) * viewerArea.width + vx]);
      for (int Rgb::*c : {&Rgb::r, &Rgb::g, &Rgb::b}) {
        const double d = channel(c) - v.*c;
        sum += d * d;
        ++count;
      }
    }
  }
  if (count == 0) return 0;
  const double mse = sum / static_cast<double>(count);
  return mse <= 255.0 * 255.0 * 1e-10 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields after it are plain.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index)
    if (index == 14 || index == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// What one workload saw.
struct Seen {
  std::vector<double> latencyMs;
  std::size_t changes = 0;
  double cpuCores = 0;
  double shownFraction() const { return changes == 0 ? 0 : static_cast<double>(latencyMs.size()) / changes; }
};

// What the probe made of one read: the colour of the change it shows and,
// for the card, where its left edge is on the host.
struct Reading {
  int colour = 0;
  std::optional<double> hostX;
};

// Draws `changes` changes 16 ms apart while the probe reads the viewer's
// `probed` area every millisecond; a change counts as shown at the first
// read that shows it (and not a later one). A change is timed from the
// moment it is asked of the host's server, and the probe knows of it from
// then on: the server's reply to the drawing client can come many
// milliseconds after the drawing itself when the server is busy, and a
// probe that waited for it would hold back every viewer faster than that.
template <typename Draw, typename Identify>
Seen runWorkload(ScreenReader& viewer, const Area& probed, pid_t viewerPid, Draw draw, Identify identify,
                 std::function<bool(std::size_t, const Reading&)> matches) {
  const std::size_t count = plan().changes;
  std::vector<Clock::time_point> drawn(count);
  std::vector<std::optional<Clock::time_point>> shown(count);
  std::atomic<std::size_t> drawnCount{0};
  std::atomic<bool> probing{true};
  std::jthread probe([&] {
    std::optional<std::size_t> last;
    Clock::time_point next = Clock::now();
    while (probing) {
      std::vector<std::uint32_t> pixels = viewer.read(probed);
      const Clock::time_point readAt = Clock::now();
      const std::size_t known = drawnCount.load(std::memory_order_acquire);
      if (std::optional<Reading> reading = identify(pixels); reading && known > 0) {
        // The newest change drawn that looks like this, newer than the last shown.
        const std::size_t oldest = std::max(last ? *last + 1 : 0, known > paletteSize ? known - paletteSize : 0);
        for (std::size_t j = known; j-- > oldest;) {
          if (colourOfChange(j) != reading->colour || !matches(j, *reading)) continue;
          shown[j] = readAt;
          last = j;
          break;
        }
      }
      next += probeInterval;
      const Clock::time_point now = Clock::now();
      if (next < now) next = now;
      std::this_thread::sleep_until(next);
    }
  });
  const double cpuBefore = cpuSeconds(viewerPid);
  const Clock::time_point started = Clock::now() + 100ms;
  for (std::size_t i = 0; i < count; ++i) {
    std::this_thread::sleep_until(started + i * changeInterval);
    drawn[i] = Clock::now();
    drawnCount.store(i + 1, std::memory_order_release);
    draw(i);
  }
  std::this_thread::sleep_for(tail);
  probing = false;
  probe.join();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  Seen seen;
  seen.changes = count;
  seen.cpuCores = (cpuSeconds(viewerPid) - cpuBefore) / wall;
  for (std::size_t i = 0; i < count; ++i)
    if (shown[i]) seen.latencyMs.push_back(std::chrono::duration<double, std::milli>(*shown[i] - drawn[i]).count());
  return seen;
}

// A remote desktop under test: started and stopped around each session.
class System {
 public:
  virtual ~System() = default;
  // Returns once the viewer shows the session; throws std::runtime_error.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual pid_t viewerPid() = 0;
};

bool tcpReachable(const std::string& address, int port) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  return ::connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

std::filesystem::path thisProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::string logPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("varnox-glass-" + std::to_string(::getpid()) + "-" + name + ".log"))
      .string();
}

std::string readLog(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `varnox-test-host` on the host's desktop and the program `varnox` on the
// viewer's, paired once, connected for each session from the dashboard.
class VarnoxSystem final : public System {
 public:
  explicit VarnoxSystem(DesktopPair& pair)
      : pair_(pair),
        host_(pair.host(), pair.isolated()),
        exchange_(std::filesystem::temp_directory_path() / ("varnox-glass-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(exchange_.folder());
    // A viewer only: it opens no ports of its own.
    platform::DefaultsStore defaults(pair.viewer().configFolder() / "varnox" / "defaults.json");
    ui::HostingFlag::write(defaults, false);
    viewer_ = pair.viewer().start(
        {"env", "QT_QPA_PLATFORM=xcb", thisProgram().string(), "--glass-viewer", exchange_.folder().string()},
        viewerLog_);
    exchange_.post("pairing", host_.pairing().link.host + " " + std::to_string(host_.pairing().controlPort) + " " +
                                  host_.pairing().pin);
    if (!exchange_.await("paired", sessionBound)) throw std::runtime_error("the viewer did not pair:\n" + why());
  }
  ~VarnoxSystem() override {
    exchange_.post("quit");
    std::this_thread::sleep_for(500ms);
    viewer_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(exchange_.folder(), ignored);
  }

  void start() override {
    ++round_;
    exchange_.post("connect-" + std::to_string(round_));
    if (!exchange_.await("connected-" + std::to_string(round_), sessionBound))
      throw std::runtime_error("the viewer did not connect:\n" + why());
  }
  void stop() override {
    exchange_.post("disconnect-" + std::to_string(round_));
    if (!exchange_.await("disconnected-" + std::to_string(round_), sessionBound))
      throw std::runtime_error("the viewer did not disconnect:\n" + why());
  }
  pid_t viewerPid() override { return viewer_->pid(); }

 private:
  std::string why() const {
    return exchange_.failure().value_or("(no reason given)") + "\n" + readLog(viewerLog_) + "\nhost:\n" + host_.log();
  }

  DesktopPair& pair_;
  TestHostProcess host_;
  bench::GlassExchange exchange_;
  std::string viewerLog_ = logPath("varnox-viewer");
  std::unique_ptr<ChildProcess> viewer_;
  int round_ = 0;
};

// x0vncserver on the host's desktop and xtigervncviewer full screen on the
// viewer's, both with their defaults, over the same path.
class TigerVncSystem final : public System {
 public:
  explicit TigerVncSystem(DesktopPair& pair) : pair_(pair) {}

  static std::optional<std::string> unavailableReason() {
    for (const char* program : {"X0tigervnc", "xtigervncviewer"})
      if (!commandExists(program))
        return std::string(program) + " is not installed (tigervnc-scraping-server, tigervnc-viewer)";
    return std::nullopt;
  }

  void start() override {
    // Without a password, as the Varnox session is paired beforehand:
    // listening on the host's side of the path between the two desktops'
    // namespaces (nothing else reaches it), else on loopback.
    const std::string address = pair_.address(LanPath::Side::host);
    // The server itself: x0vncserver is a script that starts it in the
    // background and leaves.
    std::vector<std::string> server{"X0tigervnc",
                                    "-rfbport",
                                    std::to_string(vncPort),
                                    "-SecurityTypes",
                                    "None",
                                    "-AlwaysShared",
                                    "-interface",
                                    pair_.isolated() ? address : "127.0.0.1"};
    server_ = pair_.host().start(server, serverLog_);
    const auto giveUp = Clock::now() + sessionBound;
    while (!pair_.viewer().runIn([&] { return tcpReachable(address, vncPort); })) {
      if (Clock::now() > giveUp || !server_->running()) {
        const std::string listening = runCommand({"ss", "-ltnp"}, pair_.host().netns()).output;
        server_.reset();
        throw std::runtime_error("x0vncserver did not listen:\n" + readLog(serverLog_) + listening);
      }
      std::this_thread::sleep_for(50ms);
    }
    viewer_ = pair_.viewer().start(
        {"xtigervncviewer", "-SecurityTypes", "None", "-FullScreen", address + "::" + std::to_string(vncPort)},
        viewerLog_);
  }
  void stop() override {
    viewer_.reset();
    server_.reset();
  }
  pid_t viewerPid() override { return viewer_->pid(); }

 private:
  DesktopPair& pair_;
  std::string serverLog_ = logPath("x0vncserver");
  std::string viewerLog_ = logPath("xtigervncviewer");
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> viewer_;
};

// The desktops, the host's drawing, the probe and both systems, made once.
class Lab {
 public:
  Lab() : host_(pair_.host().display()), hostReader_(pair_.host().display()), viewer_(pair_.viewer().display()) {}

  HostScreen& host() { return host_; }
  ScreenReader& hostReader() { return hostReader_; }
  ScreenReader& viewer() { return viewer_; }
  System& varnox() {
    if (!varnox_) varnox_ = std::make_unique<VarnoxSystem>(pair_);
    return *varnox_;
  }
  System& tigerVnc() {
    if (!tigerVnc_) tigerVnc_ = std::make_unique<TigerVncSystem>(pair_);
    return *tigerVnc_;
  }
  void end() {
    varnox_.reset();
    tigerVnc_.reset();
  }

 private:
  DesktopPair pair_;
  HostScreen host_;
  ScreenReader hostReader_;
  ScreenReader viewer_;
  std::unique_ptr<System> varnox_;
  std::unique_ptr<System> tigerVnc_;
};

Lab& lab() {
  static Lab* instance = new Lab;
  return *instance;
}

// The screen as a PPM file beside the logs, to see what went wrong.
void dumpScreen(ScreenReader& reader, const std::string& name) {
  const std::vector<std::uint32_t> pixels = reader.read({0, 0, screenWidth, screenHeight});
  if (pixels.empty()) return;
  std::ofstream out(logPath(name).replace(logPath(name).size() - 4, 4, ".ppm"), std::ios::binary);
  out << "P6\n" << screenWidth << " " << screenHeight << "\n255\n";
  for (std::uint32_t pixel : pixels) {
    const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
    out.write(rgb, 3);
  }
}

std::optional<Mapping> awaitMarkers(Lab& lab) {
  lab.host().showMarkers();
  const auto giveUp = Clock::now() + sessionBound;
  while (Clock::now() < giveUp) {
    if (auto mapping = findMarkers(lab.viewer().read({0, 0, screenWidth, screenHeight}))) {
      // Once more after the stream settled, for the final geometry.
      std::this_thread::sleep_for(500ms);
      if (auto settled = findMarkers(lab.viewer().read({0, 0, screenWidth, screenHeight}))) return settled;
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

double staticTextPsnr(Lab& lab, const Mapping& mapping) {
  lab.host().showTextPage();
  std::this_thread::sleep_for(settleTime);
  const Area hostArea = HostScreen::textPage;
  const Area viewerArea = mapping.area(hostArea);
  return psnr(lab.hostReader().read(hostArea), hostArea, lab.viewer().read(viewerArea), viewerArea, mapping);
}

Seen fullScreenColours(Lab& lab, System& system, const Mapping& mapping) {
  lab.host().fillScreen(backgroundGrey);
  std::this_thread::sleep_for(500ms);
  // A column of the picture's left half, clear of the viewers' overlays.
  const int x = static_cast<int>(std::lround(mapping.x(480)));
  const int top = static_cast<int>(std::lround(mapping.y(160)));
  const Area probed{x, top, 1, static_cast<int>(std::lround(mapping.y(920))) - top};
  return runWorkload(
      lab.viewer(), probed, system.viewerPid(),
      [&](std::size_t change) { lab.host().fillScreen(paletteColour(colourOfChange(change))); },
      [](const std::vector<std::uint32_t>& column) -> std::optional<Reading> {
        if (column.empty()) return std::nullopt;
        std::optional<int> colour;
        for (std::size_t i = 0; i < column.size(); i += 8) {
          std::optional<int> here = classify(rgbOf(column[i]));
          if (!here || (colour && *here != *colour)) return std::nullopt;
          colour = here;
        }
        return Reading{*colour, std::nullopt};
      },
      [](std::size_t, const Reading&) { return true; });
}

Seen movingCard(Lab& lab, System& system, const Mapping& mapping) {
  lab.host().startCards();
  std::this_thread::sleep_for(500ms);
  // The row through the middle of the card's bar, across the picture.
  const int left = std::max(0, static_cast<int>(std::lround(mapping.x(0))));
  const int right = std::min(screenWidth, static_cast<int>(std::lround(mapping.x(screenWidth))));
  const Area probed{left, static_cast<int>(std::lround(mapping.y(HostScreen::cardY + HostScreen::barHeight / 2))),
                    right - left, 1};
  const auto minimumRun = static_cast<std::size_t>(0.9 * HostScreen::cardWidth * mapping.scaleX);
  return runWorkload(
      lab.viewer(), probed, system.viewerPid(),
      [&](std::size_t change) { lab.host().showCard(change, paletteColour(colourOfChange(change))); },
      [&](const std::vector<std::uint32_t>& row) -> std::optional<Reading> {
        std::size_t runStart = 0;
        std::optional<int> runColour;
        for (std::size_t i = 0; i <= row.size(); ++i) {
          std::optional<int> here = i < row.size() ? classify(rgbOf(row[i])) : std::nullopt;
          if (here && runColour && *here == *runColour) continue;
          if (runColour && i - runStart >= minimumRun)
            return Reading{*runColour, (left + static_cast<double>(runStart) - mapping.offsetX) / mapping.scaleX};
          runStart = i;
          runColour = here;
        }
        return std::nullopt;
      },
      [&](std::size_t change, const Reading& reading) {
        return std::abs(*reading.hostX - HostScreen::cardX(change)) <= 3 + 1 / mapping.scaleX;
      });
}

// One session of a system: its three measurements.
void measureSession(benchmark::State& state, System& system) {
  Lab& bench = lab();
  try {
    system.start();
  } catch (const std::exception&) {
    dumpScreen(bench.viewer(), "viewer-screen");
    try {
      system.stop();
    } catch (const std::exception&) {
      // The start's failure is the one to report.
    }
    throw;
  }
  std::optional<Mapping> mapping = awaitMarkers(bench);
  if (!mapping) {
    dumpScreen(bench.viewer(), "viewer-screen");
    system.stop();
    throw std::runtime_error("the viewer never showed the host's screen");
  }
  const double textPsnr = staticTextPsnr(bench, *mapping);
  const Seen colours = fullScreenColours(bench, system, *mapping);
  const Seen cards = movingCard(bench, system, *mapping);
  system.stop();
  auto report = [&](const std::string& prefix, const Seen& seen) {
    state.counters[prefix + "_p50_ms"] = percentile(seen.latencyMs, 0.5);
    state.counters[prefix + "_p95_ms"] = percentile(seen.latencyMs, 0.95);
    state.counters[prefix + "_p99_ms"] = percentile(seen.latencyMs, 0.99);
    state.counters[prefix + "_shown"] = seen.shownFraction();
    state.counters[prefix + "_cpu"] = seen.cpuCores;
  };
  report("colour", colours);
  report("card", cards);
  const double cores = std::max(colours.cpuCores, cards.cpuCores);
  // So that "at most one core" reads as a ratio of at least 1.
  state.counters["one_core_per_cpu"] = cores > 0 ? 1 / cores : 100;
  state.counters["scale"] = mapping->scaleX;
  state.counters["text_psnr_db"] = textPsnr;
}

void measure(benchmark::State& state, System& (Lab::*which)()) {
  if (auto reason = DesktopPair::unavailableReason()) return state.SkipWithError(reason->c_str());
  if (auto reason = TigerVncSystem::unavailableReason()) return state.SkipWithError(reason->c_str());
  for (auto _ : state) {
    try {
      measureSession(state, (lab().*which)());
    } catch (const std::exception& error) {
      return state.SkipWithError(error.what());
    }
  }
}

void BM_Varnox(benchmark::State& state) { measure(state, &Lab::varnox); }
void BM_TigerVnc(benchmark::State& state) { measure(state, &Lab::tigerVnc); }
BENCHMARK(BM_Varnox)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TigerVnc)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--glass-viewer")
    return varnox::bench::runGlassViewer(argv[2], argv[0]);
  varnox::test::endOnSignalDeletingPaths();
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--benchmark_min_time=") && std::stod(std::string(arg.substr(21))) < 1) plan() = Plan{2, 150};
    // Each repetition is a whole session: this benchmark sets their number.
    if (!arg.starts_with("--benchmark_repetitions=")) args.push_back(argv[i]);
  }
  static std::string repetitions;
  repetitions = "--benchmark_repetitions=" + std::to_string(plan().repetitions);
  args.push_back(repetitions.data());
  using varnox::bench::Ratio;
  const std::string varnox = "BM_Varnox/iterations:1/real_time";
  const std::string tiger = "BM_TigerVnc/iterations:1/real_time";
  const int status =
      varnox::bench::runWithRatios(static_cast<int>(args.size()), args.data(),
                                   {
                                       Ratio{"colour p50: TigerVNC / Varnox", tiger, varnox, 1.0, "colour_p50_ms"},
                                       Ratio{"colour p95: TigerVNC / Varnox", tiger, varnox, 1.0, "colour_p95_ms"},
                                       Ratio{"card p50: TigerVNC / Varnox", tiger, varnox, 1.0, "card_p50_ms"},
                                       Ratio{"card p95: TigerVNC / Varnox", tiger, varnox, 1.0, "card_p95_ms"},
                                       Ratio{"Varnox card changes shown", varnox, "", 0.95, "card_shown"},
                                       Ratio{"Varnox viewer: one core / CPU used", varnox, "", 1.0, "one_core_per_cpu"},
                                       Ratio{"Varnox static text PSNR, dB", varnox, "", 40, "text_psnr_db"},
                                       Ratio{"TigerVNC card changes shown", tiger, "", 0, "card_shown"},
                                       Ratio{"TigerVNC viewer: one core / CPU used", tiger, "", 0, "one_core_per_cpu"},
                                       Ratio{"TigerVNC static text PSNR, dB", tiger, "", 0, "text_psnr_db"},
                                   });
  lab().end();
  varnox::test::LanPath::deleteThisProcessPaths();
  return status;
}
