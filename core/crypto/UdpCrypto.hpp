#pragma once

#include <cstdint>

#include "core/crypto/ReplayWindow.hpp"
#include "core/crypto/SessionKeys.hpp"
#include "core/crypto/UdpKind.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/crypto/ChaChaPoly.hpp"

namespace varnox {

// Sealing and opening of one session's media datagrams: a 20-byte header in
// the clear ("VX", kind, flags, session id, counter) authenticated as AAD,
// then the payload's ciphertext and tag. No lock: sealing touches only the
// send counter and opening only the replay window.
class UdpCrypto {
 public:
  static constexpr std::size_t overhead = 20 + platform::ChaChaPoly::tagSize;

  struct Opened {
    UdpKind kind;
    std::uint8_t flags;
    Bytes plaintext;
  };
  struct OpenedHeader {
    UdpKind kind;
    std::uint8_t flags;
    std::size_t plaintextLength;
  };
  // Why a datagram was refused, checked in this order.
  enum class OpenStatus {
    opened,
    malformed,       // shorter than the overhead, wrong magic, or a kind outside 1 to 7
    foreignSession,  // another session's identifier
    forged,          // the tag does not verify
    replayed,        // a counter already accepted or too old
  };
  struct OpenAttempt {
    OpenStatus status;
    OpenedHeader header;    // meaningful when opened
    std::uint64_t counter;  // the datagram's counter; 0 when malformed or foreign
  };

  UdpCrypto(std::uint64_t sessionId, const SymmetricKey& txKey, const SymmetricKey& rxKey);

  std::uint64_t sessionId() const { return sessionId_; }

  Bytes seal(UdpKind kind, std::uint8_t flags, ByteView plaintext);
  // Writes the datagram into out, which must hold plaintext.size() + overhead
  // bytes; returns the datagram length. For senders that reuse one buffer.
  std::size_t sealInto(UdpKind kind, std::uint8_t flags, ByteView plaintext, MutableByteView out);

  // Fails with aeadFailed for a malformed or foreign datagram, with the
  // cipher's authentication error for a forged one, and with replay for a
  // counter already accepted or too old.
  Opened open(ByteView datagram);
  // As open, writing the plaintext into out (at least datagram.size() - overhead bytes).
  OpenedHeader openInto(ByteView datagram, MutableByteView out);
  // As openInto, for receive loops: a refused datagram is reported, not
  // thrown, and costs no more than a genuine one. The contents of out are
  // unspecified unless the datagram opened.
  OpenAttempt tryOpenInto(ByteView datagram, MutableByteView out);

 private:
  std::uint64_t sessionId_;
  platform::ChaChaPoly tx_;
  platform::ChaChaPoly rx_;
  std::uint64_t txCounter_ = 0;
  ReplayWindow rxReplay_;
};

}  // namespace varnox
