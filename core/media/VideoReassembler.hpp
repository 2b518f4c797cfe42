#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/media/FragmentSlots.hpp"
#include "core/media/ReassembledVideoFrame.hpp"
#include "core/media/ReassemblerWindowStats.hpp"
#include "core/media/VideoPacketHeaders.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/base/MonotonicClock.hpp"

namespace varnox {

// What the caller acts on after every packet: a completed frame goes to the
// decoder; needsIdr asks the host for a key frame. Both may be set.
struct ReassemblyResult {
  std::optional<ReassembledVideoFrame> frame;
  bool needsIdr = false;
};

// The viewer's reader of video fragments and parity packets. Collects the
// fragments of up to 8 frames, rebuilds one missing fragment of a parity
// group from its parity packet, delivers each frame complete or not at all,
// in the order frames complete, and gives up frames that can no longer
// complete. Malformed or unusable packets are ignored. No lock: every call
// runs on the owner's one queue.
class VideoReassembler {
 public:
  static constexpr std::size_t maxPendingFrames = 8;
  static constexpr std::size_t maxParityRecords = 512;

  using TimePoint = platform::MonotonicClock::TimePoint;

  // The clock of the stale check, by default the coarse monotonic clock:
  // its tick is far finer than the stale thresholds. A packet pushed without
  // its time of arrival is stamped with it. The clock must outlive the
  // reassembler.
  explicit VideoReassembler(platform::MonotonicClock& clock = platform::MonotonicClock::coarse());

  // A fragment payload (22-byte header, then the fragment's bytes). A receive
  // loop passes the time it read once for its whole batch of datagrams.
  ReassemblyResult push(ByteView payload) { return push(payload, now()); }
  ReassemblyResult push(ByteView payload, TimePoint receivedAt);
  // A parity payload (26-byte header, then the XOR bytes).
  ReassemblyResult pushFec(ByteView payload) { return pushFec(payload, now()); }
  ReassemblyResult pushFec(ByteView payload, TimePoint receivedAt);

  // True when some pending frame has had no accepted packet for longer than olderThanMs.
  bool hasStaleIncomplete(double olderThanMs) const;
  // The counts since the last take; they start again from zero.
  ReassemblerWindowStats takeWindowStats();
  // Forgets every frame and the window; the two cumulative counts stay.
  void reset();

  std::int64_t droppedFrameCount() const { return droppedFrameCount_; }
  void setDroppedFrameCount(std::int64_t count) { droppedFrameCount_ = count; }
  std::int64_t fecRecoveredCount() const { return fecRecoveredCount_; }
  void setFecRecoveredCount(std::int64_t count) { fecRecoveredCount_ = count; }

 private:
  struct FecParity {
    std::uint16_t groupStart = 0;
    std::uint16_t groupLen = 0;
    std::uint16_t xorLen = 0;
    Bytes parity;
  };
  struct Pending {
    bool active = false;
    VideoFrameHeader frame;
    std::uint16_t fragCount = 0;
    std::uint64_t arrivalSeq = 0;
    TimePoint lastFragAt{};
    std::size_t received = 0;
    FragmentSlots frags;
    std::vector<FecParity> fecs;
    // Slots filled from parity whose own fragment has not arrived (yet).
    std::vector<std::uint16_t> rebuilt;
  };
  // A fragment rebuilt for a frame that then completed.
  struct RebuiltFragment {
    std::uint32_t frameId = 0;
    std::uint16_t index = 0;
    bool live = false;
  };
  struct Group {
    std::uint16_t start;
    std::uint16_t length;
    std::uint16_t xorLen;
    ByteView parity;
  };

  bool isStale(ByteView payload) const;
  Pending* admit(const VideoFrameHeader& frame, std::uint16_t fragCount);
  Pending* find(std::uint32_t frameId);
  Pending& open(const VideoFrameHeader& frame, std::uint16_t fragCount);
  void close(Pending& frame);
  void giveUp(Pending& frame);
  void rememberEvicted(std::uint32_t frameId);
  void dropAllPending();

  void recover(Pending& frame, const std::optional<Group>& arriving);
  void rebuild(Pending& frame, const Group& group, std::size_t missing);
  ReassemblyResult finish(Pending& frame);

  bool takeBackRebuilt(Pending& frame, std::uint16_t index);
  bool takeBackRebuiltOfFinished(std::uint32_t frameId, std::uint16_t index);
  void rememberRebuiltOfFinished(const Pending& frame);
  void forgetRebuiltOfFinished();
  void countLateOriginal(std::size_t bytes);

  // Read for every packet: the default coarse clock is read directly, without a virtual call.
  TimePoint now() const {
    return coarse_ ? static_cast<const platform::detail::CoarseSteadyClock*>(clock_)->now() : clock_->now();
  }

  const platform::MonotonicClock* clock_;
  bool coarse_;
  // At most 8 frames stay pending after a packet; the ninth place holds a
  // new frame until the oldest other one is given up.
  std::array<Pending, maxPendingFrames + 1> pending_;
  std::size_t pendingCount_ = 0;
  std::size_t lastUsed_ = 0;  // the place of the previous packet's frame, looked at first
  std::uint64_t nextArrivalSeq_ = 0;
  std::uint32_t lastCompleted_ = 0;
  bool hasCompleted_ = false;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  // Frames given up by eviction that are newer than the last completed one,
  // so that a later gap over them does not count them a second time.
  static constexpr std::size_t maxEvictedRemembered = 64;
  std::vector<std::uint32_t> evictedAhead_;
  // A ring of the fragments rebuilt for the last frames that completed, so
  // that an original arriving just after its frame completed still shows
  // that it was not lost.
  static constexpr std::size_t maxRebuiltRemembered = 256;
  std::array<RebuiltFragment, maxRebuiltRemembered> rebuiltOfFinished_{};
  std::size_t nextRebuiltSlot_ = 0;
  std::size_t liveRebuilt_ = 0;
  std::int64_t droppedFrameCount_ = 0;
  std::int64_t fecRecoveredCount_ = 0;
  ReassemblerWindowStats window_;
};

}  // namespace varnox
