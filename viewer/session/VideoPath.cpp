#include "viewer/session/VideoPath.hpp"

#include <QtGui/qguiapplication_platform.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <algorithm>
#include <cctype>

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XShmWindowImage.hpp"
#include "viewer/session/GlVideoWindow.hpp"
#include "viewer/session/ShmVideoWindow.hpp"

namespace varnox {
namespace {

// The converter's threads, the presenter's own included: a whole 1080p
// picture takes about two milliseconds on one, and every change of the whole
// screen waits for it; small changes stay on the presenter's own thread.
constexpr unsigned presenterThreads = 4;

std::optional<std::string> readGlRenderer() {
  QOpenGLContext context;
  if (!context.create()) return std::nullopt;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::optional<std::string> renderer;
  if (name != nullptr) renderer = name;
  context.doneCurrent();
  return renderer;
}

std::string applicationDisplay() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr) return {};
  return platform::displayNameOf(x11->display());
}

// Whether the server maps our memory: one pixel put on the root window's
// shared image would fail on a server of another machine.
bool serverTakesSharedImages(const std::string& displayName) {
  std::string whyNot;
  std::unique_ptr<platform::X11Connection> connection = platform::X11Connection::open(displayName, whyNot);
  if (!connection) return false;
  return platform::XShmWindowImage::create(*connection, connection->root(), 1, 1, whyNot) != nullptr;
}

}  // namespace

bool isSoftwareRasteriser(std::string_view glRenderer) {
  std::string lower(glRenderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view name : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

VideoPath chooseVideoPath(const std::optional<std::string>& glRenderer, bool sharedImages) {
  if (!sharedImages) return VideoPath::gpu;
  if (glRenderer && !isSoftwareRasteriser(*glRenderer)) return VideoPath::gpu;
  return VideoPath::cpu;
}

const VideoMachine& thisMachine() {
  static const VideoMachine machine = [] {
    VideoMachine found;
    found.displayName = applicationDisplay();
    found.glRenderer = readGlRenderer();
    found.sharedImages = !found.displayName.empty() && serverTakesSharedImages(found.displayName);
    found.path = chooseVideoPath(found.glRenderer, found.sharedImages);
    return found;
  }();
  return machine;
}

std::unique_ptr<VideoSurface> makeVideoSurface(VideoPath path) {
  const VideoMachine& machine = thisMachine();
  if (path == VideoPath::cpu && !machine.displayName.empty())
    return std::make_unique<ShmVideoWindow>(machine.displayName, presenterThreads);
  return std::make_unique<GlVideoWindow>();
}

}  // namespace varnox
