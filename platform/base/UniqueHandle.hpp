#pragma once

#include <memory>

namespace varnox::platform {

// Ownership of a C library's handle by the library's own free function, so
// that one alias replaces a deleter struct per handle type:
//   using CipherCtx = UniqueHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const noexcept {
    if (handle) Free(handle);
  }
};

template <typename T, auto Free>
using UniqueHandle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace varnox::platform
