#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/Bytes.hpp"

namespace varnox {

// The fragments of one frame, by index. A sender cuts a frame into fragments
// of one length and a shorter last one, so fragment i is copied straight to
// offset i × that length of a buffer reserved for the whole frame: with every
// fragment in place that buffer is the frame, and joining moves it out
// without a second copy. A fragment that does not fit that layout (another
// length, or the last one before the length is known) is kept aside in
// arrival order, and such a frame is joined by copying.
class FragmentSlots {
 public:
  // Frames whose laid-out size would pass this are kept in arrival order
  // only, so memory follows the bytes received, not the headers' claims.
  static constexpr std::size_t layoutBudget = std::size_t{4} << 20;

  // count empty slots; buffers are kept for the next frame.
  void reset(std::size_t count);

  bool filled(std::size_t index) const { return slots_[index].where != Where::empty; }
  std::size_t length(std::size_t index) const { return slots_[index].length; }
  ByteView bytes(std::size_t index) const;

  // Copy data into an empty slot.
  void store(std::size_t index, ByteView data) {
    // The usual case, inline: the next fragment in order, of the sender's length.
    if (layout_ == Layout::fixed && index + 1 < slots_.size() && data.size() == stride_ &&
        index * stride_ == laidOut_.size() && !filled(index)) {
      slots_[index] = Slot{laidOut_.size(), static_cast<std::uint32_t>(data.size()), Where::laidOut};
      laidOut_.insert(laidOut_.end(), data.begin(), data.end());
      return;
    }
    storeAnyhow(index, data);
  }
  // Fill an empty slot with length bytes that the caller writes at once into
  // the returned view (valid until the next store or emplace).
  MutableByteView emplace(std::size_t index, std::size_t length);

  // With every slot filled: the fragments joined in index order. Empties the slots.
  Bytes join();

 private:
  enum class Where : std::uint8_t { empty, laidOut, aside };
  enum class Layout : std::uint8_t { undecided, fixed, none };
  struct Slot {
    std::size_t offset = 0;
    std::uint32_t length = 0;
    Where where = Where::empty;
  };

  void storeAnyhow(std::size_t index, ByteView data);
  void decideLayout(std::size_t index, std::size_t length);
  bool fitsLayout(std::size_t index, std::size_t length) const;
  std::size_t layoutOffset(std::size_t index) const { return slots_.size() == 1 ? 0 : index * stride_; }
  Slot& claim(std::size_t index, std::size_t length);

  std::vector<Slot> slots_;
  Bytes laidOut_;
  Bytes aside_;
  std::size_t asideCount_ = 0;
  std::size_t stride_ = 0;
  Layout layout_ = Layout::undecided;
};

}  // namespace varnox
