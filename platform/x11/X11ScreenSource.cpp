#include "platform/x11/X11ScreenSource.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace varnox::platform {
namespace {

std::chrono::nanoseconds monotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

X11ScreenSource::X11ScreenSource(std::unique_ptr<X11Connection> connection, const Options& options)
    : connection_(std::move(connection)),
      options_(options),
      intervalNs_(options.minimumInterval.count()),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

std::unique_ptr<X11ScreenSource> X11ScreenSource::create(std::unique_ptr<X11Connection> connection,
                                                         const Options& options, std::string& whyNot) {
  X11Connection& x = *connection;
  int screen = x.screen();
  ScreenRect root{0, 0, DisplayWidth(x.display(), screen), DisplayHeight(x.display(), screen)};
  const ScreenRect& area = options.area;
  if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 || area.x + area.width > root.width ||
      area.y + area.height > root.height) {
    whyNot = "the display's area is not on the X screen";
    return nullptr;
  }
  std::unique_ptr<X11ScreenSource> source(new X11ScreenSource(std::move(connection), options));
  if (!source->wakeFd_) {
    whyNot = "no event descriptor for the capture thread";
    return nullptr;
  }
  source->capture_ = XShmCapture::create(x, area.width, area.height, whyNot);
  if (!source->capture_) return nullptr;
  source->damage_ = DamageWatch::create(x, whyNot);
  if (!source->damage_) return nullptr;
  if (options.drawCursor) {
    source->cursor_ = CursorOverlay::create(x, whyNot);
    if (!source->cursor_) return nullptr;
  }
  return source;
}

X11ScreenSource::~X11ScreenSource() {
  stop();
  closeConnection();
}

void X11ScreenSource::closeConnection() {
  // The watchers talk to the server on destruction: before the connection goes.
  cursor_.reset();
  damage_.reset();
  capture_.reset();
  connection_.reset();
}

void X11ScreenSource::start(OnImage onImage, OnEnded onEnded) {
  onImage_ = std::move(onImage);
  onEnded_ = std::move(onEnded);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void X11ScreenSource::setMinimumInterval(std::chrono::nanoseconds interval) {
  intervalNs_.store(interval.count());
  wake();
}

void X11ScreenSource::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake();
  thread_.join();
}

void X11ScreenSource::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
}

bool X11ScreenSource::grab() {
  const ScreenRect& area = options_.area;
  parts_.clear();
  if (!options_.changedPartsOnly) {
    if (!capture_->grab(area.x, area.y)) return false;
    if (cursor_) cursor_->drawOnto(capture_->pixels(), capture_->stride(), area.width, area.height, area.x, area.y);
    parts_.push_back({{0, 0, area.width, area.height}, capture_->pixels(), capture_->stride()});
    return true;
  }
  changed_.cover(cover_);
  std::size_t offset = 0;
  for (const ScreenRect& rect : cover_) {
    std::uint8_t* pixels = capture_->grabArea(area.x + rect.x, area.y + rect.y, rect.width, rect.height, offset);
    if (pixels == nullptr) return false;
    if (cursor_) cursor_->drawOnto(pixels, rect.width * 4, rect.width, rect.height, area.x + rect.x, area.y + rect.y);
    parts_.push_back({rect, pixels, rect.width * 4});
    offset += static_cast<std::size_t>(rect.width) * rect.height;
  }
  return true;
}

void X11ScreenSource::run(std::stop_token stop) {
  Display* display = connection_->display();
  const ScreenRect area = options_.area;
  changed_.resize(area.width, area.height);
  changed_.markAll();
  bool changed = true;  // the first image goes out at once
  std::chrono::nanoseconds nextAllowed = monotonicNow();
  std::string ended;

  while (!stop.stop_requested()) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (!damage_->handle(event) && cursor_) cursor_->handle(event);
    }
    if (damage_->takeDamage(area, damaged_)) changed = true;
    for (const ScreenRect& rect : damaged_) changed_.mark({rect.x - area.x, rect.y - area.y, rect.width, rect.height});
    damaged_.clear();
    if (cursor_) {
      // Where the pointer was and where it is now.
      const std::optional<ScreenRect> before = cursor_->bounds();
      if (cursor_->refresh()) {
        changed = true;
        for (const std::optional<ScreenRect>& drawn : {before, cursor_->bounds()})
          if (drawn) changed_.mark({drawn->x - area.x, drawn->y - area.y, drawn->width, drawn->height});
      }
    }
    if (!connection_->alive()) {
      ended = "the X server went away";
      break;
    }
    // A pointer without an image changes nothing that an image would show.
    if (options_.changedPartsOnly && !changed_.any()) changed = false;

    const std::chrono::nanoseconds interval(intervalNs_.load());
    std::chrono::nanoseconds now = monotonicNow();
    if (changed && now >= nextAllowed) {
      if (!grab()) {
        ended = connection_->alive() ? "the display's area is no longer on the X screen" : "the X server went away";
        break;
      }
      const std::uint8_t* whole = options_.changedPartsOnly ? nullptr : capture_->pixels();
      if (onImage_({whole, capture_->stride(), area.width, area.height, now, parts_})) {
        changed = false;
        changed_.clear();
      }
      nextAllowed = now + interval;
    }

    // Wait for the server, a wake-up, or the time the next image (or, with
    // the pointer drawn in, the next look at the pointer) is due.
    std::optional<std::chrono::nanoseconds> timeout;
    if (changed)
      timeout = std::max(std::chrono::nanoseconds(0), nextAllowed - monotonicNow());
    else if (cursor_)
      timeout = std::max(interval, std::chrono::nanoseconds(4'000'000));
    // The round trips above may have read events off the socket into
    // Xlib's (or XCB's) queue, where poll would never see them: XPending
    // flushes, takes them over and counts them.
    if (XPending(display) > 0) continue;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    timespec wait{};
    if (timeout) {
      wait.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
    }
    ::ppoll(fds, 2, timeout ? &wait : nullptr, nullptr);
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(wakeFd_.get(), &count, sizeof count);
    }
  }
  // Xlib hangs when a connection that saw its server go away on one thread
  // is closed on another, so the capture thread closes its own.
  closeConnection();
  if (!ended.empty() && !stop.stop_requested() && onEnded_) onEnded_(ended);
}

}  // namespace varnox::platform
