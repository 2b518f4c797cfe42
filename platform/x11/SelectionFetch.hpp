#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Bytes.hpp"

namespace varnox::platform {

// One fetch of what another client holds on the clipboard, step by step: its
// targets, then its text, then its PNG image when images are wanted and
// offered. Everything in it comes from that other client: the replies to
// each request and the chunks of an incremental (INCR) transfer. It makes
// no X requests itself; it says which one is due, and the clipboard's worker
// makes it, times each step, and hands over what arrives.
class SelectionFetch {
 public:
  // An X atom, as Xlib numbers them (0 is None).
  using AtomId = unsigned long;
  static constexpr AtomId none = 0;

  struct Atoms {
    AtomId targets = none;
    AtomId utf8 = none;
    AtomId textPlain = none;
    AtomId png = none;
    AtomId incr = none;
  };

  // A property of our window as the owner left it.
  struct Property {
    AtomId type = none;
    int format = 0;
    // The items of a format-8 property.
    Bytes bytes;
    // The items of a format-32 property.
    std::vector<AtomId> atoms;
    // More was there than one read takes.
    bool tooLarge = false;
  };

  struct Contents {
    std::optional<std::string> text;
    std::optional<Bytes> png;
  };

  enum class Next {
    // Keep waiting for the current step; a chunk or a transfer's start restarts its time.
    wait,
    // Ask the owner for target(), on a property emptied first.
    request,
    // The fetch has ended: take its contents.
    done,
  };

  // An incremental transfer that grows beyond `maxBytes` is read to its end
  // and then counts as absent.
  SelectionFetch(const Atoms& atoms, bool wantImages, std::size_t maxBytes);

  // The target of the current step; the first is the targets list.
  AtomId target() const;
  // The owner announced an incremental transfer for the current step.
  bool incremental() const { return incremental_; }

  // The owner's answer to the current request: the property it left, or
  // nothing when it refused or the property could not be read.
  Next reply(std::optional<Property> property);
  // A new value of the property during an incremental transfer; an empty one ends it.
  Next chunk(Property chunk);
  // The current step waited too long.
  Next timedOut() { return stepDone(std::nullopt); }

  // What was fetched, once done.
  Contents take() { return std::move(contents_); }

 private:
  enum class Step { targets, text, png };

  Next stepDone(std::optional<Property> property);

  Atoms atoms_;
  bool wantImages_;
  std::size_t maxBytes_;
  Step step_ = Step::targets;
  AtomId textTarget_ = none;
  bool wantPng_ = false;
  bool incremental_ = false;
  bool discarding_ = false;
  Bytes incoming_;
  Contents contents_;
};

}  // namespace varnox::platform
