#pragma once

#include <array>
#include <cstdint>

namespace varnox {

using SymmetricKey = std::array<std::uint8_t, 32>;

// The four keys of one session. "c2s" is viewer to host; each side seals with
// its own sending direction's keys and opens with the other direction's.
struct SessionKeys {
  SymmetricKey c2sCtrl{};
  SymmetricKey s2cCtrl{};
  SymmetricKey c2sUdp{};
  SymmetricKey s2cUdp{};

  bool operator==(const SessionKeys&) const = default;
};

}  // namespace varnox
