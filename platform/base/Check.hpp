#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant (a read past a buffer the caller sized, a negative
// count) is a programming error: stop at once, in every build.
#define VARNOX_CHECK(condition)                                                          \
  do {                                                                                   \
    if (!(condition)) [[unlikely]] {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
