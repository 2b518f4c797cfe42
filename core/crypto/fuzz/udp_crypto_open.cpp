// Drives UdpCrypto::open with raw bytes, with genuine datagrams, with altered
// ones and with replays, and checks the replay window against a plain set.
#include <cstdlib>
#include <set>
#include <vector>

#include "core/base/ByteReader.hpp"
#include "core/crypto/UdpCrypto.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"

using namespace varnox;

namespace {

SymmetricKey fixedKey() {
  SymmetricKey key;
  key.fill(0x42);
  return key;
}

void checkWindow(ByteView counters) {
  ReplayWindow window;
  std::set<std::uint64_t> accepted;
  std::uint64_t highest = 0;
  ByteReader reader(counters);
  while (auto c = reader.u64()) {
    const bool expected = *c != 0 && !accepted.contains(*c) && (*c > highest || highest - *c < 512);
    if (window.checkAndRecord(*c) != expected) std::abort();
    if (expected) {
      accepted.insert(*c);
      if (*c > highest) highest = *c;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  checkWindow(input);

  UdpCrypto sender(9, fixedKey(), fixedKey());
  UdpCrypto receiver(9, fixedKey(), fixedKey());
  std::vector<Bytes> delivered;
  ByteReader reader(input);
  while (auto op = reader.u8()) {
    auto length = reader.u8();
    if (!length) break;
    ByteView chunk = reader.take(*length).value_or(reader.rest());
    try {
      switch (*op % 4) {
        case 0:  // anything at all
          receiver.open(chunk);
          break;
        case 1: {  // a genuine datagram opens to its payload
          Bytes datagram = sender.seal(*udpKindFromRaw(static_cast<std::uint8_t>(1 + *op % 7)), 0, chunk);
          if (receiver.open(datagram).plaintext != Bytes(chunk.begin(), chunk.end())) std::abort();
          delivered.push_back(std::move(datagram));
          break;
        }
        case 2:  // an altered datagram never opens
          if (!chunk.empty()) {
            Bytes datagram = sender.seal(UdpKind::videoFrag, 0, chunk);
            datagram[chunk[0] % datagram.size()] ^= static_cast<std::uint8_t>(1 | chunk.back());
            try {
              receiver.open(datagram);
              std::abort();
            } catch (const VarnoxCryptoError&) {
            } catch (const platform::PlatformCryptoError&) {
            }
          }
          break;
        default:  // a delivered datagram never opens twice
          if (!delivered.empty()) {
            try {
              receiver.open(delivered[*length % delivered.size()]);
              std::abort();
            } catch (const VarnoxCryptoError& error) {
              if (error.kind() != VarnoxCryptoError::Case::replay) std::abort();
            }
          }
          break;
      }
    } catch (const VarnoxCryptoError&) {
    } catch (const platform::PlatformCryptoError&) {
    }
  }
  return 0;
}
