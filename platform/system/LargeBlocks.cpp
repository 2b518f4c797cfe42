#include "platform/system/LargeBlocks.hpp"

#include <malloc.h>

namespace varnox::platform {

void mapLargeBlocks() {
  // Setting the limit also ends its adjustment (and the trim limit's).
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBlockBytes));
}

}  // namespace varnox::platform
