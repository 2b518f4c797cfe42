/*
 * Key agreement and signatures over OpenSSL key objects. Keys are generated or come in as 32 raw
 * bytes, stay in an EVP_PKEY owned by their object, and go out again through the raw getters. The
 * length checks on incoming keys sit in rawPrivate and rawPublic, and the classes rely on them.
 */
#include "platform/crypto/Curve25519.hpp"

#include <openssl/evp.h>

#include "platform/crypto/PlatformCryptoError.hpp"

namespace varnox::platform {
namespace {

using Code = PlatformCryptoError::Code;

PkeyPtr generateKey(const char* type) {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
  if (!key) throw PlatformCryptoError(Code::internal);
  return key;
}

PkeyPtr rawPrivate(int type, ByteView raw) {
  if (raw.size() != 32) throw PlatformCryptoError(Code::incorrectKeySize);
  PkeyPtr key(EVP_PKEY_new_raw_private_key(type, nullptr, raw.data(), raw.size()));
  if (!key) throw PlatformCryptoError(Code::internal);
  return key;
}

// Input that OpenSSL turns down counts as incorrectKeySize here, whereas rawPrivate reports
// internal in the same case.
PkeyPtr rawPublic(int type, ByteView raw) {
  if (raw.size() != 32) throw PlatformCryptoError(Code::incorrectKeySize);
  PkeyPtr key(EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size()));
  if (!key) throw PlatformCryptoError(Code::incorrectKeySize);
  return key;
}

Key32 publicOf(const PkeyPtr& key) {
  Key32 out{};
  // Holds the buffer's capacity going in and the number of bytes written coming out.
  std::size_t length = out.size();
  checkOpenSsl(EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length));
  return out;
}

Key32 privateOf(const PkeyPtr& key) {
  Key32 out{};
  std::size_t length = out.size();
  checkOpenSsl(EVP_PKEY_get_raw_private_key(key.get(), out.data(), &length));
  return out;
}

}  // namespace

X25519PrivateKey X25519PrivateKey::generate() { return X25519PrivateKey(generateKey("X25519")); }

X25519PrivateKey X25519PrivateKey::fromRaw(ByteView raw) { return X25519PrivateKey(rawPrivate(EVP_PKEY_X25519, raw)); }

Key32 X25519PrivateKey::rawRepresentation() const { return privateOf(key_); }

Key32 X25519PrivateKey::publicKeyRaw() const { return publicOf(key_); }

// Both sides reach the same secret, each from its own private key and the other's public key. The
// result is the raw secret, with no hash applied.
Key32 X25519PrivateKey::sharedSecret(ByteView peerPublicRaw) const {
  PkeyPtr peer = rawPublic(EVP_PKEY_X25519, peerPublicRaw);
  PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  if (!ctx) throw PlatformCryptoError(Code::internal);
  // The order is fixed: initialise, set the peer, then derive.
  checkOpenSsl(EVP_PKEY_derive_init(ctx.get()));
  checkOpenSsl(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
  Key32 secret{};
  std::size_t length = secret.size();
  // OpenSSL refuses the all-zero secret of a small-order peer key here.
  checkOpenSsl(EVP_PKEY_derive(ctx.get(), secret.data(), &length));
  if (length != secret.size()) throw PlatformCryptoError(Code::internal);
  return secret;
}

Ed25519PublicKey Ed25519PublicKey::fromRaw(ByteView raw) { return Ed25519PublicKey(rawPublic(EVP_PKEY_ED25519, raw)); }

Key32 Ed25519PublicKey::rawRepresentation() const { return publicOf(key_); }

// A signature of the wrong length is reported as false, like one that does not verify; failing to
// set up the check throws.
bool Ed25519PublicKey::isValidSignature(ByteView signature, ByteView message) const {
  if (signature.size() != 64) return false;
  DigestContext ctx(EVP_MD_CTX_new());
  if (!ctx) throw PlatformCryptoError(Code::internal);
  // No digest is named, because Ed25519 does its own hashing and takes the whole message in one
  // call.
  checkOpenSsl(EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key_.get(), nullptr));
  // Compared with 1 because an error may come back as a negative number, which would convert to
  // true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Ed25519PrivateKey Ed25519PrivateKey::generate() { return Ed25519PrivateKey(generateKey("ED25519")); }

Ed25519PrivateKey Ed25519PrivateKey::fromSeed(ByteView seed) {
  return Ed25519PrivateKey(rawPrivate(EVP_PKEY_ED25519, seed));
}

// Gives back the 32 bytes that fromSeed accepts.
Key32 Ed25519PrivateKey::seed() const { return privateOf(key_); }

Key32 Ed25519PrivateKey::publicKeyRaw() const { return publicOf(key_); }

// Ed25519 is deterministic: the same key and message give the same signature.
Ed25519Signature Ed25519PrivateKey::sign(ByteView message) const {
  DigestContext ctx(EVP_MD_CTX_new());
  if (!ctx) throw PlatformCryptoError(Code::internal);
  checkOpenSsl(EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key_.get(), nullptr));
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  checkOpenSsl(EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()));
  return signature;
}

}  // namespace varnox::platform
