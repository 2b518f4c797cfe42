#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {

// Owners of the OpenSSL handles this folder uses, each freed by OpenSSL's own function.
using CipherContext = UniqueHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using DigestContext = UniqueHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpMacHandle = UniqueHandle<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using KdfContext = UniqueHandle<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using PkeyPtr = UniqueHandle<EVP_PKEY, EVP_PKEY_free>;
using PkeyContext = UniqueHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

}  // namespace varnox::platform
