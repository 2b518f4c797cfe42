// A fetch of another client's clipboard, driven by whatever that client and
// the server can send: replies of any type, format and size, refusals,
// incremental transfers with chunks of any shape, and time-outs, in any
// order. Each event is one byte (what happens) and, for a property, a byte
// for its type, format and size limit, a length and its items. The fetch
// asks for the targets first, then for the text target those offer (UTF-8
// before plain text, UTF-8 when none are listed), then for the image when
// images are wanted and offered, each at most once; it ends within those
// three steps; and what it keeps of a step is nothing or exactly what that
// step delivered: the one reply that ended it, or every chunk of its
// incremental transfer, within the size limit.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/x11/SelectionFetch.hpp"

namespace {

using varnox::Bytes;
using varnox::platform::SelectionFetch;
using AtomId = SelectionFetch::AtomId;
using Next = SelectionFetch::Next;

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr SelectionFetch::Atoms atoms{11, 12, 13, 14, 15};
constexpr AtomId pool[] = {11, 12, 13, 14, 15, 99, 0};
constexpr std::size_t limit = 64;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

SelectionFetch::Property property(Input& in) {
  SelectionFetch::Property p;
  const std::uint8_t shape = in.byte();
  p.type = pool[shape % 7];
  p.format = (shape / 7) % 4 == 0 ? 32 : (shape / 7) % 4 == 3 ? 16 : 8;
  p.tooLarge = shape >= 224;
  const std::size_t length = in.byte() % 48;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t item = in.byte();
    if (p.format == 8) p.bytes.push_back(item);
    if (p.format == 32) p.atoms.push_back(pool[item % 7]);
  }
  return p;
}

// What a step may keep, as its events came.
struct Step {
  AtomId target = 0;
  std::optional<Bytes> kept;
  // Targets a finished targets step read from the owner, when it read any.
  std::optional<std::vector<AtomId>> offered;
  Bytes chunks;
};

bool has(const std::vector<AtomId>& list, AtomId atom) {
  return std::find(list.begin(), list.end(), atom) != list.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const bool wantImages = in.byte() % 2 == 1;
  SelectionFetch fetch(atoms, wantImages, limit);
  std::vector<Step> steps{Step{fetch.target(), std::nullopt, std::nullopt, {}}};
  require(fetch.target() == atoms.targets);
  std::optional<SelectionFetch::Contents> contents;

  while (!in.empty() && !contents) {
    Step& step = steps.back();
    const std::uint8_t what = in.byte() % 4;
    Next next = Next::wait;
    if (what == 0) {
      next = fetch.reply(std::nullopt);
    } else if (what == 1) {
      SelectionFetch::Property p = property(in);
      const bool direct = p.type != atoms.incr;
      const bool whole = direct && !p.tooLarge;
      Bytes bytes = p.bytes;
      std::vector<AtomId> listed = p.atoms;
      const int format = p.format;
      next = fetch.reply(std::move(p));
      if (!direct) require(next == Next::wait && fetch.incremental());
      if (next != Next::wait && whole) {
        if (format == 8) step.kept = bytes;
        step.offered = listed;
      }
    } else if (what == 2) {
      // The worker reads chunks only while a transfer runs.
      SelectionFetch::Property p = property(in);
      if (!fetch.incremental()) continue;
      const bool last = p.bytes.empty();
      varnox::append(step.chunks, p.bytes);
      next = fetch.chunk(std::move(p));
      require((next == Next::wait) == !last);
      if (last && step.chunks.size() <= limit) {
        step.kept = step.chunks;
        step.offered = std::vector<AtomId>();
      }
    } else {
      next = fetch.timedOut();
    }
    if (next == Next::wait) continue;

    // The step ended: the next one is the one its outcome calls for.
    AtomId expected = 0;
    if (steps.size() == 1) {
      const std::optional<std::vector<AtomId>>& offered = step.offered;
      if (!offered) {
        expected = atoms.utf8;
      } else if (has(*offered, atoms.utf8)) {
        expected = atoms.utf8;
      } else if (has(*offered, atoms.textPlain)) {
        expected = atoms.textPlain;
      } else if (wantImages && has(*offered, atoms.png)) {
        expected = atoms.png;
      }
    } else if (step.target != atoms.png && wantImages && steps.front().offered &&
               has(*steps.front().offered, atoms.png)) {
      expected = atoms.png;
    }
    if (next == Next::done) {
      require(expected == 0);
      contents = fetch.take();
    } else {
      require(expected != 0 && fetch.target() == expected && !fetch.incremental());
      steps.push_back(Step{expected, std::nullopt, std::nullopt, {}});
    }
  }
  require(steps.size() <= 3);
  if (!contents) return 0;

  std::optional<Bytes> text, png;
  for (const Step& step : steps) {
    if (step.target == atoms.utf8 || step.target == atoms.textPlain) text = step.kept;
    if (step.target == atoms.png) png = step.kept;
  }
  require(contents->text.has_value() == text.has_value());
  if (text) require(Bytes(contents->text->begin(), contents->text->end()) == *text);
  require(contents->png == png);
  return 0;
}
