#include "platform/x11/X11Connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>

namespace varnox::platform {
namespace {

// Xlib's error handlers are process-wide: they find the connection by its display.
std::mutex& registryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::map<Display*, X11Connection*>& registry() {
  static auto* connections = new std::map<Display*, X11Connection*>;
  return *connections;
}

int quietIoError(Display*) { return 0; }

int recordError(Display* display, XErrorEvent* event) {
  std::lock_guard lock(registryMutex());
  auto found = registry().find(display);
  if (found != registry().end()) found->second->noteError(event->error_code);
  return 0;
}

void markLost(Display*, void* connection) { static_cast<X11Connection*>(connection)->noteLost(); }

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetIOErrorHandler(quietIoError);
    // Xlib writes to its socket without MSG_NOSIGNAL, so a server that went
    // away would end the whole process with SIGPIPE before the connection
    // could notice it is lost. Ignored unless the program chose a handler.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(const std::string& name, std::string& whyNot) {
  installHandlers();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    whyNot = std::string("cannot open X display ") + (shown != nullptr && *shown != '\0' ? shown : "(DISPLAY unset)");
    return nullptr;
  }
  auto connection = std::unique_ptr<X11Connection>(new X11Connection(display));
  // Each extension library keeps per-display state made at its first query;
  // made only after the server died, closing the display frees it twice.
  // Asking once now, while the server answers, avoids that. The libraries
  // also make their process-wide record at the first query of any display,
  // without a lock: connections opened at once on several threads would each
  // make one and all but one would be lost, so the queries go one at a time.
  static std::mutex* queries = new std::mutex;
  std::lock_guard lock(*queries);
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  XShmQueryExtension(display);
  XFixesQueryExtension(display, &event, &error);
  XDamageQueryExtension(display, &event, &error);
  XTestQueryExtension(display, &event, &error, &major, &minor);
  XRRQueryExtension(display, &event, &error);
  return connection;
}

X11Connection::X11Connection(Display* display) : display_(display) {
  {
    std::lock_guard lock(registryMutex());
    registry()[display] = this;
    XSetErrorHandler(recordError);
  }
  XSetIOErrorExitHandler(display, markLost, this);
}

void X11Connection::Close::operator()(Display* display) const { XCloseDisplay(display); }

int X11Connection::screen() const { return DefaultScreen(display_.get()); }

unsigned long X11Connection::root() const { return RootWindow(display_.get(), screen()); }

X11Connection::~X11Connection() {
  std::lock_guard lock(registryMutex());
  registry().erase(display_.get());
}

std::optional<int> X11Connection::syncAndTakeError() {
  if (alive()) XSync(display_.get(), False);
  std::lock_guard lock(registryMutex());
  std::optional<int> error = firstError_;
  firstError_.reset();
  return error;
}

void X11Connection::noteError(int errorCode) {
  // The registry's lock is held by the caller.
  if (!firstError_) firstError_ = errorCode;
}

bool isWaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && std::string_view(type) == "wayland") return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

}  // namespace varnox::platform
