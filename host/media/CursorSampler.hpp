#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/media/CursorPoller.hpp"
#include "host/media/CursorShapeUpdate.hpp"
#include "host/media/DisplayBounds.hpp"
#include "platform/x11/X11Thread.hpp"
#include "platform/x11/XFixesCursor.hpp"

namespace varnox {

// Samples the pointer while the viewer draws it itself: every 8 ms it reports
// the pointer's position on the captured display (fractions 0 ... 1) when it
// moved, reports when the pointer hides or shows again, and a few times a
// second reports the pointer's image when it changed. It reads the server on
// a connection and thread of its own (its cursor queue), where both callbacks
// and the error callback run. Set the callbacks before the first start.
class CursorSampler final : public CursorPoller {
 public:
  static constexpr auto tickInterval = std::chrono::milliseconds(8);
  // A move is reported when it exceeds this fraction of the display on either axis.
  static constexpr float reportedMove = 0.0004f;
  static constexpr std::int64_t shapeCheckTicks = 8;
  static constexpr std::int64_t forcedShapeCheckTicks = 48;

  // Throws DomainError ("VarnoxMacHost", 1, "Linux capture error: <cause>")
  // when the display cannot be opened.
  explicit CursorSampler(const std::string& displayName = {});
  ~CursorSampler() override;
  CursorSampler(const CursorSampler&) = delete;
  CursorSampler& operator=(const CursorSampler&) = delete;

  // onError reports the X server going away; polling has stopped by then.

  // The captured display; until it is wider and taller than 1 pixel, ticks
  // do nothing. Any thread.
  void setCapturedDisplayBounds(DisplayBounds bounds) override;

  // Starts (or restarts) polling: the position is reported on the first tick
  // and the current shape within the first forced check. Any thread.
  void start() override;
  // Stops polling; once it returns (from another thread than the cursor
  // queue) no callback runs. Idempotent.
  void stop() override;

 private:
  // The cursor the server showed at the last shape check.
  struct CursorIdentity {
    unsigned long serial = 0;
    int width = 0, height = 0, hotspotX = 0, hotspotY = 0;
    bool operator==(const CursorIdentity&) const = default;
  };

  void tick(std::uint64_t generation, platform::X11Thread::Clock::time_point due);
  void pollOnce();
  void checkShape(bool force);
  void reportVisibility(bool visible);
  void failLost();

  std::unique_ptr<platform::X11Thread> cursorQueue_;
  // Ticks of an older start or of a stop see another generation and end.
  std::atomic<std::uint64_t> generation_{0};

  std::mutex boundsMutex_;
  DisplayBounds capturedDisplayBounds_;

  // Touched on the cursor queue only.
  std::unique_ptr<platform::XFixesCursor> cursor_;
  std::uint64_t lastCursorHash_ = 0;
  std::optional<CursorIdentity> lastCursorIdentity_;
  float lastCursorNormX_ = -1;
  float lastCursorNormY_ = -1;
  bool lastCursorVisible_ = true;
  std::int64_t cursorShapeTick_ = 0;
  bool failed_ = false;
};

}  // namespace varnox
