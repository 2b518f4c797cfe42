#pragma once

#include <array>
#include <cstdint>

namespace varnox {

// The 512 counters from highest - 511 to highest: bit k of the map (bit k % 64
// of word k / 64) is set when counter highest - k has been accepted.
struct ReplayWindow {
  static constexpr std::uint64_t size = 512;

  std::uint64_t highest = 0;
  std::array<std::uint64_t, 8> words{};

  // Accepts and records a counter not seen before and not too old; a refusal
  // changes nothing. Counter 0 is never sent and always refused.
  bool checkAndRecord(std::uint64_t counter);

 private:
  void shiftTowardsHigherBits(std::uint64_t distance);
  bool testBit(std::uint64_t bit) const { return (words[bit / 64] >> (bit % 64)) & 1U; }
  void setBit(std::uint64_t bit) { words[bit / 64] |= std::uint64_t{1} << (bit % 64); }
};

}  // namespace varnox
