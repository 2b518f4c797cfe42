/*
 * Decides whether a message counter is new by sliding a bit map along with the highest counter
 * accepted. A higher counter moves the map, while a lower one only tests and sets its own bit.
 */
#include "core/crypto/ReplayWindow.hpp"

namespace varnox {

void ReplayWindow::shiftTowardsHigherBits(std::uint64_t distance) {
  const std::size_t wordShift = distance / 64;
  const unsigned bitShift = distance % 64;
  // Going from the top word down reads each source word before it is overwritten. A distance of 70
  // means one word and 6 bits, so bit 0 moves to bit 70.
  for (std::size_t i = words.size(); i-- > 0;) {
    std::uint64_t shifted = 0;
    if (i >= wordShift) {
      const std::size_t source = i - wordShift;
      shifted = words[source] << bitShift;
      // A zero bit shift has no carry, and shifting a 64-bit word by 64 would be undefined.
      if (bitShift != 0 && source > 0) shifted |= words[source - 1] >> (64 - bitShift);
    }
    words[i] = shifted;
  }
}

bool ReplayWindow::checkAndRecord(std::uint64_t counter) {
  if (counter == 0) return false;
  if (counter > highest) {
    const std::uint64_t distance = counter - highest;
    if (distance < size) {
      shiftTowardsHigherBits(distance);
    } else {
      words.fill(0);
    }
    setBit(0);
    highest = counter;
    return true;
  }
  const std::uint64_t distance = highest - counter;
  if (distance >= size || testBit(distance)) return false;
  setBit(distance);
  return true;
}

}  // namespace varnox
