#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/RemoteInput.hpp"
#include "core/model/VideoCodec.hpp"
#include "host/media/CursorShapeUpdate.hpp"
#include "host/media/DisplayBounds.hpp"
#include "host/media/EncodedFrame.hpp"
#include "host/media/VirtualDisplayManager.hpp"
#include "platform/base/Bytes.hpp"

// What a host session needs of the capture, encoding, display and input
// objects it owns: narrow interfaces that the real media objects and the
// recording fakes of the tests both implement. Every operation may be called
// from any of the session's queues; each object works on queues of its own.
namespace varnox {

// The display a session captures, virtual or physical.
using ActiveDisplay = VirtualDisplayManager::ActiveDisplay;

// One display of the desktop as the system lists it.
struct PhysicalDisplay {
  std::uint32_t displayId = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  // The width in the desktop's coordinates; equal to the pixel width where
  // the desktop does not scale.
  double pointWidth = 0;
  bool isMain = false;
  DisplayBounds bounds;
};

struct CaptureRequest {
  std::uint32_t displayId = 0;
  int width = 0;
  int height = 0;
  int maxFps = 60;
  bool audio = true;
  // The viewer draws the cursor itself, so the picture leaves it out.
  bool clientCursor = true;
  bool operator==(const CaptureRequest&) const = default;
};

// What the media objects report to their session, from their own queues.
class HostMediaEvents {
 public:
  virtual ~HostMediaEvents() = default;
  virtual void encodedFrame(std::shared_ptr<const EncodedFrame> frame) = 0;
  virtual void opusPacket(Bytes packet, std::uint64_t ptsUs) = 0;
  virtual void cursorShape(CursorShapeUpdate update) = 0;
  // Fractions 0 to 1 of the captured display.
  virtual void cursorPosition(bool visible, float x, float y) = 0;
  // The running capture stopped with this error.
  virtual void captureStopped(std::string error) = 0;
  // The system sound stopped, or could not start, for this reason, while
  // the picture goes on.
  virtual void soundStopped(std::string reason) = 0;
  // New text on the host's clipboard that did not come from the viewer.
  virtual void localClipboardChanged(std::string text) = 0;
};

// Screen, cursor and system audio capture, feeding the session's encoders.
class HostScreenCapture {
 public:
  virtual ~HostScreenCapture() = default;
  // Starts capturing; `done` runs once, on any thread, with nothing or the
  // error's text. A later start or stop makes a start still under way stop
  // its own stream, and only its own.
  virtual void start(const CaptureRequest& request, std::function<void(std::optional<std::string> error)> done) = 0;
  virtual void stop(std::function<void()> done) = 0;
  virtual void updateFrameRate(int maxFps) = 0;
};

class HostVideoEncoder {
 public:
  virtual ~HostVideoEncoder() = default;
  virtual void configure(VideoCodec codec, int bitrateKbps, int maxFps) = 0;
  virtual void requestIdr() = 0;
  virtual void invalidate() = 0;
};

// Input injection and the host's clipboard.
class HostInputInjector {
 public:
  virtual ~HostInputInjector() = default;
  virtual void pointerRel(float dx, float dy) = 0;
  virtual void pointerRawRel(float dx, float dy) = 0;
  virtual void pointerAbs(float nx, float ny) = 0;
  virtual void pointerButton(MouseButton button, bool pressed) = 0;
  virtual void scrollHiRes(float dx, float dy) = 0;
  virtual void keyCode(std::uint16_t evdevCode, bool pressed) = 0;
  virtual void keyChord(const std::vector<std::uint16_t>& evdevCodes) = 0;
  virtual void typeUnicodeText(const std::string& text) = 0;
  virtual void mediaKey(MediaAction action) = 0;
  virtual void gesture(GnomeGesture gesture) = 0;
  // Releases every key still pressed and the dragged button.
  virtual void releaseAll() = 0;
  virtual void setClipboardText(const std::string& text) = 0;
  virtual void setClipboardImage(const Bytes& png) = 0;
  virtual void pasteText(const std::string& text, bool shift) = 0;
  virtual void startClipboardWatcher() = 0;
  virtual void stopClipboardWatcher() = 0;
  // Pointer positions map into this rectangle; the pointer goes to its centre.
  virtual void updateDisplayBounds(const DisplayBounds& bounds) = 0;
};

// The choice of the display to capture, and the desktop's displays.
class HostDisplays {
 public:
  virtual ~HostDisplays() = default;
  // A virtual display of that size when asked for and possible (reused while
  // the size and scale stay), else the main display.
  virtual ActiveDisplay ensureDisplay(int width, int height, double scale, int refreshRate, bool useVirtualDisplay) = 0;
  // Releases a virtual display made for the session.
  virtual void teardown() = 0;
  // The active displays, at most `limit`; nothing when they cannot be listed.
  virtual std::optional<std::vector<PhysicalDisplay>> activeDisplays(std::size_t limit) = 0;
};

// The media objects of one session, made when it becomes the active one.
struct HostMediaSet {
  std::unique_ptr<HostScreenCapture> capture;
  std::unique_ptr<HostVideoEncoder> encoder;
  std::unique_ptr<HostInputInjector> input;
  std::unique_ptr<HostDisplays> displays;
};

class HostMediaFactory {
 public:
  virtual ~HostMediaFactory() = default;
  // The objects report to `events` while it lives.
  virtual HostMediaSet make(std::weak_ptr<HostMediaEvents> events) = 0;
};

}  // namespace varnox
