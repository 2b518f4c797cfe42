#pragma once

#include <array>
#include <optional>

#include "platform/base/Bytes.hpp"
#include "platform/crypto/OpenSslHandles.hpp"

namespace varnox::platform {

using Key32 = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

class X25519PrivateKey {
 public:
  static X25519PrivateKey generate();
  // Fails with incorrectKeySize unless the input has exactly 32 bytes.
  static X25519PrivateKey fromRaw(ByteView raw);

  Key32 rawRepresentation() const;
  Key32 publicKeyRaw() const;
  // Agreement with a peer's raw public key; fails with incorrectKeySize for a
  // key that is not 32 bytes, and with internal for a degenerate result.
  Key32 sharedSecret(ByteView peerPublicRaw) const;

 private:
  explicit X25519PrivateKey(PkeyPtr key) : key_(std::move(key)) {}
  PkeyPtr key_;
};

class Ed25519PublicKey {
 public:
  static Ed25519PublicKey fromRaw(ByteView raw);

  Key32 rawRepresentation() const;
  bool isValidSignature(ByteView signature, ByteView message) const;

 private:
  explicit Ed25519PublicKey(PkeyPtr key) : key_(std::move(key)) {}
  PkeyPtr key_;
};

class Ed25519PrivateKey {
 public:
  static Ed25519PrivateKey generate();
  // The 32-byte seed is the stored form of an identity.
  static Ed25519PrivateKey fromSeed(ByteView seed);

  Key32 seed() const;
  Key32 publicKeyRaw() const;
  Ed25519Signature sign(ByteView message) const;

 private:
  explicit Ed25519PrivateKey(PkeyPtr key) : key_(std::move(key)) {}
  PkeyPtr key_;
};

}  // namespace varnox::platform
