#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnox {

class VideoSurface;

// How the remote screen reaches this machine's screen: through the GPU
// (an OpenGL window), or through the CPU into a shared-memory image where
// the OpenGL is a software rasteriser, which converts and scales far slower
// than our own converter, or where there is no OpenGL at all.
enum class VideoPath { gpu, cpu };

// Mesa's llvmpipe and softpipe, and the older swrast.
bool isSoftwareRasteriser(std::string_view glRenderer);

// The GL_RENDERER of this machine's OpenGL (nothing without one), and
// whether its X server takes shared-memory images from us.
VideoPath chooseVideoPath(const std::optional<std::string>& glRenderer, bool sharedImages);

// What this machine has, looked at once, on the first call (main thread,
// with the application made).
struct VideoMachine {
  std::optional<std::string> glRenderer;
  bool sharedImages = false;
  // The X server the application shows its windows on; empty without one.
  std::string displayName;
  VideoPath path = VideoPath::gpu;
};
const VideoMachine& thisMachine();

// A surface for the path; the CPU path needs the application's X server.
std::unique_ptr<VideoSurface> makeVideoSurface(VideoPath path);

}  // namespace varnox
