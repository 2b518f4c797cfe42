#pragma once

#include <cstddef>

namespace varnox::platform {

// Blocks of this size and more are mapped from the system for each
// allocation and given back to it when freed.
inline constexpr std::size_t largeBlockBytes = std::size_t{1} << 20;

// Makes the allocator map every large block (pictures, encoder state: a
// megabyte and more each, living as long as the session that made them)
// instead of letting it raise that limit to the largest block freed so far,
// as glibc does by default. With the default, every session after the
// first took its large buffers from the allocator's per-thread arenas; the
// session's threads are new, so they took arenas of their own, and what
// they freed stayed in them: the host's memory grew by tens of megabytes
// with every session it lost. Process-wide; idempotent.
void mapLargeBlocks();

}  // namespace varnox::platform
