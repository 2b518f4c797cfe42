// Drives UdpCrypto's two opening forms with raw bytes, with genuine datagrams,
// with altered ones and with replays, checks that they agree, and checks the
// replay window against a plain set.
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

using Status = UdpCrypto::OpenStatus;

// Two receivers kept in step, one opening with the throwing form and one with
// the reporting form: they must agree on every datagram.
struct Receivers {
  UdpCrypto throwing{9, fixedKey(), fixedKey()};
  UdpCrypto reporting{9, fixedKey(), fixedKey()};

  Status open(ByteView datagram, Bytes& plaintext) {
    Bytes reported(datagram.size());
    const UdpCrypto::OpenAttempt attempt = reporting.tryOpenInto(datagram, reported);
    Status thrown = Status::opened;
    try {
      plaintext = throwing.open(datagram).plaintext;
    } catch (const VarnoxCryptoError& error) {
      thrown = error.kind() == VarnoxCryptoError::Case::replay ? Status::replayed : Status::malformed;
      if (thrown == Status::replayed && error.counter() != attempt.counter) std::abort();
    } catch (const platform::PlatformCryptoError& error) {
      if (error.code() != static_cast<int>(platform::PlatformCryptoError::Code::authenticationFailure)) std::abort();
      thrown = Status::forged;
    }
    const Status expected = attempt.status == Status::foreignSession ? Status::malformed : attempt.status;
    if (thrown != expected) std::abort();
    if (attempt.status == Status::opened) {
      reported.resize(attempt.header.plaintextLength);
      if (reported != plaintext) std::abort();
    }
    return attempt.status;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  checkWindow(input);

  UdpCrypto sender(9, fixedKey(), fixedKey());
  Receivers receiver;
  std::vector<Bytes> delivered;
  ByteReader reader(input);
  Bytes plaintext;
  while (auto op = reader.u8()) {
    auto length = reader.u8();
    if (!length) break;
    ByteView chunk = reader.take(*length).value_or(reader.rest());
    switch (*op % 4) {
      case 0:  // anything at all
        receiver.open(chunk, plaintext);
        break;
      case 1: {  // a genuine datagram opens to its payload
        Bytes datagram = sender.seal(*udpKindFromRaw(static_cast<std::uint8_t>(1 + *op % 7)), 0, chunk);
        if (receiver.open(datagram, plaintext) != Status::opened || plaintext != Bytes(chunk.begin(), chunk.end()))
          std::abort();
        delivered.push_back(std::move(datagram));
        break;
      }
      case 2:  // an altered datagram never opens
        if (!chunk.empty()) {
          Bytes datagram = sender.seal(UdpKind::videoFrag, 0, chunk);
          datagram[chunk[0] % datagram.size()] ^= static_cast<std::uint8_t>(1 | chunk.back());
          if (receiver.open(datagram, plaintext) == Status::opened) std::abort();
        }
        break;
      default:  // a delivered datagram never opens twice
        if (!delivered.empty() && receiver.open(delivered[*length % delivered.size()], plaintext) != Status::replayed)
          std::abort();
        break;
    }
  }
  return 0;
}
