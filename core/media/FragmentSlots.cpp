/*
 * Places a frame's fragments as they arrive and joins them at the end. reset opens a frame;
 * storeAnyhow and emplace both go through claim, which settles the layout if it can and assigns
 * the slot its buffer and offset, and join then empties everything. Slots hold offsets rather than
 * pointers, so the buffers may reallocate while they grow.
 */
#include "core/media/FragmentSlots.hpp"

#include <cstring>

#include "platform/base/Check.hpp"

namespace varnox {
namespace {

// A hostile frame may have grown a buffer far beyond any real frame; give
// that memory back rather than keep it for the next frame.
void clearKeepingModestCapacity(Bytes& bytes) {
  if (bytes.capacity() > FragmentSlots::layoutBudget)
    Bytes().swap(bytes);
  else
    bytes.clear();
}

}  // namespace

void FragmentSlots::reset(std::size_t count) {
  slots_.assign(count, Slot{});
  clearKeepingModestCapacity(laidOut_);
  clearKeepingModestCapacity(aside_);
  asideCount_ = 0;
  stride_ = 0;
  layout_ = Layout::undecided;
}

ByteView FragmentSlots::bytes(std::size_t index) const {
  const Slot& slot = slots_[index];
  const Bytes& from = slot.where == Where::aside ? aside_ : laidOut_;
  return ByteView(from).subspan(slot.offset, slot.length);
}

void FragmentSlots::decideLayout(std::size_t index, std::size_t length) {
  // The length of any fragment but the last is the sender's fragment length.
  if (layout_ != Layout::undecided || slots_.size() < 2 || index + 1 == slots_.size() || length == 0) return;
  // 4000 slots of 1200 bytes would need 4,800,000 bytes, above the budget of 4,194,304, so nothing
  // is reserved and each fragment goes aside.
  if (slots_.size() * length > layoutBudget) {
    layout_ = Layout::none;
    return;
  }
  layout_ = Layout::fixed;
  stride_ = length;
  laidOut_.reserve(slots_.size() * length);
}

bool FragmentSlots::fitsLayout(std::size_t index, std::size_t length) const {
  // A lone fragment sits at offset 0 whatever its length, though its layout stays undecided.
  if (slots_.size() == 1) return true;
  if (layout_ != Layout::fixed) return false;
  return index + 1 == slots_.size() ? length <= stride_ : length == stride_;
}

FragmentSlots::Slot& FragmentSlots::claim(std::size_t index, std::size_t length) {
  VARNOX_CHECK(index < slots_.size() && !filled(index));
  // The layout is decided before the fit is tested, so the fragment that sets the stride is itself
  // laid out.
  decideLayout(index, length);
  Slot& slot = slots_[index];
  slot.length = static_cast<std::uint32_t>(length);
  if (fitsLayout(index, length)) {
    slot.where = Where::laidOut;
    slot.offset = layoutOffset(index);
  } else {
    slot.where = Where::aside;
    slot.offset = aside_.size();
    ++asideCount_;
  }
  return slot;
}

void FragmentSlots::storeAnyhow(std::size_t index, ByteView data) {
  VARNOX_CHECK(data.size() <= UINT32_MAX);
  const Slot& slot = claim(index, data.size());
  Bytes& to = slot.where == Where::aside ? aside_ : laidOut_;
  // In-order arrival appends; a fragment ahead of a gap grows the buffer over the gap first.
  if (slot.offset == to.size()) {
    to.insert(to.end(), data.begin(), data.end());
    return;
  }
  // With a stride of 1000 and only fragment 0 present, fragment 2 grows the buffer from 1000 to
  // 3000 bytes; fragment 1 later fills 1000 to 1999 without growing it.
  if (slot.offset + data.size() > to.size()) to.resize(slot.offset + data.size());
  if (!data.empty()) std::memcpy(to.data() + slot.offset, data.data(), data.size());
}

MutableByteView FragmentSlots::emplace(std::size_t index, std::size_t length) {
  VARNOX_CHECK(length <= UINT32_MAX);
  const Slot& slot = claim(index, length);
  Bytes& to = slot.where == Where::aside ? aside_ : laidOut_;
  // The buffer grows now, because the next aside fragment takes its offset from the buffer's size
  // and would otherwise overlap this one.
  if (slot.offset + length > to.size()) to.resize(slot.offset + length);
  return MutableByteView(to).subspan(slot.offset, length);
}

Bytes FragmentSlots::join() {
  Bytes out;
  // A single aside fragment forces the copy. If the last of three arrives first, it goes aside as
  // no stride is known yet, and the frame is copied even though the other two are laid out.
  if (asideCount_ == 0) {
    VARNOX_CHECK(!slots_.empty() && filled(slots_.size() - 1));
    out = std::move(laidOut_);
    laidOut_.clear();
    VARNOX_CHECK(out.size() == layoutOffset(slots_.size() - 1) + length(slots_.size() - 1));
  } else {
    std::size_t total = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) total += length(i);
    out.reserve(total);
    for (std::size_t i = 0; i < slots_.size(); ++i) append(out, bytes(i));
  }
  reset(0);
  return out;
}

}  // namespace varnox
