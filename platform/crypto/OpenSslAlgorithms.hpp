#pragma once

typedef struct evp_md_st EVP_MD;
typedef struct evp_mac_st EVP_MAC;
typedef struct evp_kdf_st EVP_KDF;
typedef struct evp_cipher_st EVP_CIPHER;

namespace varnox::platform::detail {

// Each algorithm is fetched from the provider once per process; implicit
// fetching on every call costs more than the work for small messages.
const EVP_MD* sha256Md();
const EVP_MAC* hmacMac();
const EVP_KDF* hkdfKdf();
const EVP_CIPHER* chachaPolyCipher();

}  // namespace varnox::platform::detail
