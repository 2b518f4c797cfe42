/*
 * Decides, from each reply, chunk or time-out of one clipboard fetch, whether to wait, ask for
 * another target or stop. A whole answer goes straight to stepDone(), while an INCR reply first
 * gathers chunks until an empty one arrives. stepDone() stores the result, clears the state of the
 * step and picks the next target.
 */
#include "platform/x11/SelectionFetch.hpp"

#include <algorithm>

namespace varnox::platform {

SelectionFetch::SelectionFetch(const Atoms& atoms, bool wantImages, std::size_t maxBytes)
    : atoms_(atoms), wantImages_(wantImages), maxBytes_(maxBytes) {}

SelectionFetch::AtomId SelectionFetch::target() const {
  switch (step_) {
    case Step::targets:
      return atoms_.targets;
    case Step::text:
      return textTarget_;
    case Step::png:
      return atoms_.png;
  }
  return none;
}

SelectionFetch::Next SelectionFetch::reply(std::optional<Property> property) {
  if (property && property->type == atoms_.incr) {
    // Deleting the INCR property asked the owner for the first chunk.
    incremental_ = true;
    return Next::wait;
  }
  // A cut-off property counts as no answer, so half a text is never stored.
  if (property && property->tooLarge) property.reset();
  return stepDone(std::move(property));
}

SelectionFetch::Next SelectionFetch::chunk(Property chunk) {
  if (!incremental_) return Next::wait;
  if (!chunk.bytes.empty()) {
    // Checked before appending, so incoming_ never grows past maxBytes_.
    if (incoming_.size() + chunk.bytes.size() > maxBytes_) discarding_ = true;
    if (!discarding_) append(incoming_, chunk.bytes);
    return Next::wait;
  }
  if (discarding_) return stepDone(std::nullopt);
  Property whole;
  whole.type = chunk.type;
  whole.format = 8;
  whole.bytes = std::move(incoming_);
  return stepDone(std::move(whole));
}

SelectionFetch::Next SelectionFetch::stepDone(std::optional<Property> property) {
  switch (step_) {
    case Step::targets:
      if (property) {
        const std::vector<AtomId>& offered = property->atoms;
        auto has = [&offered](AtomId atom) { return std::find(offered.begin(), offered.end(), atom) != offered.end(); };
        // UTF-8 by atom is preferred; with neither form offered, none makes the text step be
        // skipped.
        textTarget_ = has(atoms_.utf8) ? atoms_.utf8 : has(atoms_.textPlain) ? atoms_.textPlain : none;
        wantPng_ = wantImages_ && has(atoms_.png);
      } else {
        // An owner that lists no targets may still give text.
        textTarget_ = atoms_.utf8;
      }
      break;
    case Step::text:
      if (property && property->format == 8)
        contents_.text = std::string(property->bytes.begin(), property->bytes.end());
      textTarget_ = none;
      break;
    case Step::png:
      if (property && property->format == 8) contents_.png = std::move(property->bytes);
      wantPng_ = false;
      break;
  }
  incremental_ = false;
  discarding_ = false;
  incoming_.clear();
  // The text and PNG cases above clear their own marker, so a finished step is not asked for again
  // and the sequence ends.
  if (textTarget_ != none) {
    step_ = Step::text;
    return Next::request;
  }
  if (wantPng_) {
    step_ = Step::png;
    return Next::request;
  }
  return Next::done;
}

}  // namespace varnox::platform
