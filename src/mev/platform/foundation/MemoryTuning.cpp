/*
 * Raises two glibc malloc thresholds, which also ends malloc's own adjusting of them.
 */
#include "mev/platform/foundation/MemoryTuning.h"

#include <malloc.h>

namespace mev::platform {

void keepLargeBlocksInHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace mev::platform
