/*
 * Keeps the PIN of the pairing window, its expiry and its failure count. An engaged pin_ is what
 * marks the window open; expiry is noticed only when validPin is called, so isOpen can stay true
 * past it until then.
 */
#include "host/server/PairingWindow.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/crypto/SecureRandom.hpp"

namespace varnox {

std::string PairingWindow::randomPin() {
  // Rejection sampling keeps every PIN equally likely: draws at or above the
  // largest multiple of 10^6 below 2^32 are drawn again.
  constexpr std::uint32_t range = 1'000'000;
  // 4,294,967,295 - 967,295 = 4,294,000,000, so each PIN has exactly 4,294 draws.
  constexpr std::uint32_t limit = UINT32_MAX - UINT32_MAX % range;
  std::uint32_t draw = 0;
  do {
    std::array<std::uint8_t, 4> bytes{};
    platform::secureRandomFill(bytes);
    draw = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
  } while (draw >= limit);
  char text[8];
  // Padding keeps leading zeros: 42 becomes 000042.
  std::snprintf(text, sizeof text, "%06u", draw % range);
  return text;
}

void PairingWindow::open(platform::MonotonicClock::Duration ttl) { open(ttl, randomPin()); }

void PairingWindow::open(platform::MonotonicClock::Duration ttl, std::string pin) {
  pin_ = std::move(pin);
  expiresAt_ = clock_.now() + ttl;
  failures_ = 0;
}

std::optional<std::string> PairingWindow::validPin() {
  if (pin_ && clock_.now() < expiresAt_) return pin_;
  pin_.reset();
  return std::nullopt;
}

bool PairingWindow::recordFailure() {
  // The fifth failure closes the window, which also sets the count back to 0.
  if (++failures_ < maxFailures) return false;
  close();
  return true;
}

void PairingWindow::close() {
  pin_.reset();
  failures_ = 0;
}

}  // namespace varnox
