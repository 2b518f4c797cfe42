#include "core/media/VideoReassembler.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/base/ByteReader.hpp"
#include "platform/base/Check.hpp"

namespace varnox {
namespace {

// Frame identifiers wrap at 2^32: a is newer than b when a - b, read as a
// signed 32-bit number, is at least 1.
std::int32_t serialDiff(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }
bool isNewer(std::uint32_t a, std::uint32_t b) { return serialDiff(a, b) >= 1; }

struct Gap {
  std::size_t empty = 0;
  std::size_t last = 0;
};

}  // namespace

VideoReassembler::VideoReassembler(platform::MonotonicClock& clock)
    : clock_(&clock), coarse_(&clock == &platform::MonotonicClock::coarse()) {
  evictedAhead_.reserve(maxEvictedRemembered);
}

// Whatever else it holds, a packet of a frame at or before the last completed
// one changes nothing. Parity is checked before its header is read, because
// the parity packets of every frame that completed without them land here;
// admit checks fragments, which are rarely stale.
bool VideoReassembler::isStale(ByteView payload) const {
  if (!hasCompleted_) return false;
  const std::optional<std::uint32_t> frameId = ByteReader(payload).u32();
  return frameId && !isNewer(*frameId, lastCompleted_);
}

ReassemblyResult VideoReassembler::push(ByteView payload, TimePoint receivedAt) {
  std::optional<VideoFragmentPacket> packet = readVideoFragment(payload);
  if (!packet) return {};
  // A stale packet never starts a new size (that needs a newer frame), so
  // this check may come before admit's.
  if (hasCompleted_ && !isNewer(packet->frame.frameId, lastCompleted_)) {
    if (takeBackRebuiltOfFinished(packet->frame.frameId, packet->index)) countLateOriginal(packet->data.size());
    return {};
  }
  Pending* frame = admit(packet->frame, packet->count);
  if (!frame) return {};
  frame->lastFragAt = receivedAt;
  if (!frame->frags.filled(packet->index)) {
    frame->frags.store(packet->index, packet->data);
    ++frame->received;
    ++window_.fragsReceived;
    window_.rxBytes += packet->data.size();
  } else if (takeBackRebuilt(*frame, packet->index)) {
    countLateOriginal(packet->data.size());
  }
  if (!frame->fecs.empty()) recover(*frame, std::nullopt);
  // Most fragments neither complete their frame nor make one too many pending.
  if (frame->received < frame->fragCount && pendingCount_ <= maxPendingFrames) return {};
  return finish(*frame);
}

ReassemblyResult VideoReassembler::pushFec(ByteView payload, TimePoint receivedAt) {
  if (isStale(payload)) return {};
  std::optional<VideoParityPacket> packet = readVideoParity(payload);
  if (!packet) return {};
  Pending* frame = admit(packet->frame, packet->count);
  if (!frame || frame->fecs.size() >= maxParityRecords) return {};
  frame->lastFragAt = receivedAt;
  recover(*frame, Group{packet->groupStart, packet->groupLength, packet->lengthXor, packet->parity});
  return finish(*frame);
}

VideoReassembler::Pending* VideoReassembler::admit(const VideoFrameHeader& frame, std::uint16_t fragCount) {
  // A key frame of a new size starts the stream over: what is pending belongs
  // to the old size and will never be decoded.
  const bool newSize = frame.width != lastWidth_ || frame.height != lastHeight_;
  if (lastWidth_ > 0 && frame.isKeyframe && newSize && (!hasCompleted_ || isNewer(frame.frameId, lastCompleted_))) {
    dropAllPending();
    hasCompleted_ = false;
    lastCompleted_ = 0;
    lastWidth_ = frame.width;
    lastHeight_ = frame.height;
  }
  if (hasCompleted_ && !isNewer(frame.frameId, lastCompleted_)) return nullptr;
  Pending* pending = find(frame.frameId);
  if (!pending) return &open(frame, fragCount);
  if (pending->fragCount != fragCount) return nullptr;
  return pending;
}

VideoReassembler::Pending* VideoReassembler::find(std::uint32_t frameId) {
  Pending& previous = pending_[lastUsed_];
  if (previous.active && previous.frame.frameId == frameId) return &previous;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].active && pending_[i].frame.frameId == frameId) {
      lastUsed_ = i;
      return &pending_[i];
    }
  }
  return nullptr;
}

VideoReassembler::Pending& VideoReassembler::open(const VideoFrameHeader& frame, std::uint16_t fragCount) {
  auto place = std::find_if(pending_.begin(), pending_.end(), [](const Pending& p) { return !p.active; });
  VARNOX_CHECK(place != pending_.end());
  Pending& pending = *place;
  lastUsed_ = static_cast<std::size_t>(place - pending_.begin());
  pending.active = true;
  pending.frame = frame;
  pending.fragCount = fragCount;
  pending.arrivalSeq = nextArrivalSeq_++;
  pending.lastFragAt = TimePoint{};
  pending.received = 0;
  pending.frags.reset(fragCount);
  pending.fecs.clear();
  pending.rebuilt.clear();
  ++pendingCount_;
  // Pending again after an eviction: it counts as seen through its place here.
  std::erase(evictedAhead_, frame.frameId);
  return pending;
}

void VideoReassembler::close(Pending& frame) {
  VARNOX_CHECK(frame.active);
  frame.active = false;
  frame.frags.reset(0);
  frame.fecs.clear();
  frame.rebuilt.clear();
  --pendingCount_;
}

void VideoReassembler::giveUp(Pending& frame) {
  ++droppedFrameCount_;
  ++window_.droppedFrames;
  if (frame.fragCount > frame.received)
    window_.fragsMissing += static_cast<std::int64_t>(frame.fragCount - frame.received);
  close(frame);
}

void VideoReassembler::rememberEvicted(std::uint32_t frameId) {
  // Only a frame that a later completion may skip over matters.
  if (hasCompleted_ && !isNewer(frameId, lastCompleted_)) return;
  if (std::find(evictedAhead_.begin(), evictedAhead_.end(), frameId) != evictedAhead_.end()) return;
  if (evictedAhead_.size() == maxEvictedRemembered) evictedAhead_.erase(evictedAhead_.begin());
  evictedAhead_.push_back(frameId);
}

void VideoReassembler::dropAllPending() {
  for (Pending& pending : pending_)
    if (pending.active) close(pending);
  evictedAhead_.clear();
  forgetRebuiltOfFinished();
}

// One pass over the stored parity records in their order, the arriving
// record (if any) last. A record whose group has no empty slot is of no
// further use; one with a single empty slot rebuilds it; one with more waits
// for later packets.
void VideoReassembler::recover(Pending& frame, const std::optional<Group>& arriving) {
  auto gapOf = [&frame](const Group& group) {
    Gap gap;
    const std::size_t end = std::min<std::size_t>(std::size_t{group.start} + group.length, frame.fragCount);
    for (std::size_t i = group.start; i < end; ++i) {
      if (frame.frags.filled(i)) continue;
      ++gap.empty;
      gap.last = i;
    }
    return gap;
  };
  std::size_t rebuilt = 0;
  std::size_t kept = 0;
  for (std::size_t r = 0; r < frame.fecs.size(); ++r) {
    FecParity& record = frame.fecs[r];
    const Group group{record.groupStart, record.groupLen, record.xorLen, record.parity};
    const Gap gap = gapOf(group);
    if (gap.empty == 1) {
      rebuild(frame, group, gap.last);
      ++rebuilt;
    }
    if (gap.empty < 2) continue;
    if (kept != r) frame.fecs[kept] = std::move(record);
    ++kept;
  }
  frame.fecs.resize(kept);
  if (arriving) {
    // Only a record that must wait is copied; one that rebuilds at once does so from the packet itself.
    const Gap gap = gapOf(*arriving);
    if (gap.empty == 1) {
      rebuild(frame, *arriving, gap.last);
      ++rebuilt;
    } else if (gap.empty >= 2) {
      frame.fecs.push_back({arriving->start, arriving->length, arriving->xorLen,
                            Bytes(arriving->parity.begin(), arriving->parity.end())});
    }
  }
  fecRecoveredCount_ += static_cast<std::int64_t>(rebuilt);
  window_.fecRecovered += static_cast<std::int64_t>(rebuilt);
  window_.fragsMissing += static_cast<std::int64_t>(rebuilt);
}

// The missing fragment is the parity with every other fragment of the group
// XORed out; its length is the length XOR with the others' lengths XORed out,
// so a short last fragment comes back at its own length, not the parity's.
void VideoReassembler::rebuild(Pending& frame, const Group& group, std::size_t missing) {
  const std::size_t end = std::min<std::size_t>(std::size_t{group.start} + group.length, frame.fragCount);
  std::uint16_t lengthValue = group.xorLen;
  for (std::size_t i = group.start; i < end; ++i)
    if (i != missing) lengthValue ^= static_cast<std::uint16_t>(frame.frags.length(i));
  const std::size_t length = std::min<std::size_t>(group.parity.size(), lengthValue);
  MutableByteView out = frame.frags.emplace(missing, length);
  if (length > 0) std::memcpy(out.data(), group.parity.data(), length);
  for (std::size_t i = group.start; i < end; ++i) {
    if (i == missing) continue;
    ByteView other = frame.frags.bytes(i);
    xorInto(out, other.first(std::min(other.size(), length)));
  }
  ++frame.received;
  frame.rebuilt.push_back(static_cast<std::uint16_t>(missing));
}

// Parity rebuilds whatever is missing when it arrives, also a fragment that
// is only late: on a path that reorders, parity often overtakes a fragment of
// its group. When that fragment then arrives it was not lost, and the loss
// the viewer reports (which drives the host's bitrate) must not count it.
bool VideoReassembler::takeBackRebuilt(Pending& frame, std::uint16_t index) {
  auto found = std::find(frame.rebuilt.begin(), frame.rebuilt.end(), index);
  if (found == frame.rebuilt.end()) return false;
  frame.rebuilt.erase(found);
  return true;
}

bool VideoReassembler::takeBackRebuiltOfFinished(std::uint32_t frameId, std::uint16_t index) {
  if (liveRebuilt_ == 0) return false;
  for (RebuiltFragment& rebuilt : rebuiltOfFinished_) {
    if (!rebuilt.live || rebuilt.frameId != frameId || rebuilt.index != index) continue;
    rebuilt.live = false;
    --liveRebuilt_;
    return true;
  }
  return false;
}

void VideoReassembler::rememberRebuiltOfFinished(const Pending& frame) {
  for (std::uint16_t index : frame.rebuilt) {
    RebuiltFragment& slot = rebuiltOfFinished_[nextRebuiltSlot_];
    if (!slot.live) ++liveRebuilt_;
    slot = {frame.frame.frameId, index, true};
    nextRebuiltSlot_ = (nextRebuiltSlot_ + 1) % maxRebuiltRemembered;
  }
}

void VideoReassembler::forgetRebuiltOfFinished() {
  rebuiltOfFinished_.fill(RebuiltFragment{});
  nextRebuiltSlot_ = 0;
  liveRebuilt_ = 0;
}

// The original of a rebuilt fragment is a fragment received, not one
// missing. It was counted missing in this window or in one already taken;
// then it comes off whatever this window has counted so far, so that over
// both windows the counts are those of the path.
void VideoReassembler::countLateOriginal(std::size_t bytes) {
  if (window_.fragsMissing > 0) --window_.fragsMissing;
  ++window_.fragsReceived;
  window_.rxBytes += bytes;
}

ReassemblyResult VideoReassembler::finish(Pending& frame) {
  ReassemblyResult result;
  while (pendingCount_ > maxPendingFrames) {
    Pending* oldest = nullptr;
    for (Pending& other : pending_)
      if (other.active && &other != &frame && (!oldest || other.arrivalSeq < oldest->arrivalSeq)) oldest = &other;
    if (!oldest) break;
    rememberEvicted(oldest->frame.frameId);
    giveUp(*oldest);
    result.needsIdr = true;
  }
  if (frame.received < frame.fragCount) return result;

  const std::uint32_t frameId = frame.frame.frameId;
  const std::uint32_t previous = lastCompleted_;
  const std::int32_t diff = serialDiff(frameId, previous);
  // A non-key frame after a gap cannot decode cleanly: ask for a key frame.
  const bool countGap = hasCompleted_ && diff >= 2 && !frame.frame.isKeyframe;
  if (countGap) result.needsIdr = true;
  hasCompleted_ = true;
  lastCompleted_ = frameId;
  lastWidth_ = frame.frame.width;
  lastHeight_ = frame.frame.height;
  ++window_.completedFrames;
  rememberRebuiltOfFinished(frame);
  const VideoFrameHeader header = frame.frame;
  result.frame.emplace(header, frame.frags.join());
  close(frame);

  // A key frame makes every older frame useless; a non-key frame spares the one just before it.
  const std::uint32_t cutoff = header.isKeyframe ? frameId : frameId - 2;
  auto inGap = [&](std::uint32_t id) { return isNewer(id, previous) && isNewer(frameId, id); };
  std::int64_t seenInGap = 0;
  for (Pending& other : pending_) {
    if (!other.active) continue;
    if (inGap(other.frame.frameId)) ++seenInGap;
    if (serialDiff(other.frame.frameId, cutoff) <= 0) giveUp(other);
  }
  seenInGap += std::count_if(evictedAhead_.begin(), evictedAhead_.end(), inGap);
  std::erase_if(evictedAhead_, [frameId](std::uint32_t id) { return !isNewer(id, frameId); });
  // Each skipped frame counts once: those of the gap that were seen are
  // counted when they are given up (now, earlier by eviction, or later).
  if (countGap) {
    const std::int64_t neverSeen = std::int64_t{diff} - 1 - seenInGap;
    if (neverSeen > 0) {
      droppedFrameCount_ += neverSeen;
      window_.droppedFrames += neverSeen;
    }
  }
  return result;
}

bool VideoReassembler::hasStaleIncomplete(double olderThanMs) const {
  if (pendingCount_ == 0) return false;
  const TimePoint at = now();
  const std::chrono::duration<double, std::milli> olderThan(olderThanMs);
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const Pending& p) { return p.active && at - p.lastFragAt > olderThan; });
}

ReassemblerWindowStats VideoReassembler::takeWindowStats() { return std::exchange(window_, ReassemblerWindowStats{}); }

void VideoReassembler::reset() {
  dropAllPending();
  nextArrivalSeq_ = 0;
  lastCompleted_ = 0;
  hasCompleted_ = false;
  lastWidth_ = 0;
  lastHeight_ = 0;
  window_ = ReassemblerWindowStats{};
}

}  // namespace varnox
