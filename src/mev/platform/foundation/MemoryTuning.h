#pragma once

namespace mev::platform {

/// Keeps blocks of up to 32 MiB in the heap instead of mapping each one afresh. The host makes and
/// frees buffers of a few MiB for every message of a chunked read; a fresh mapping costs a page
/// fault per 4 KiB, more than the work itself. Call once at start, before any thread runs.
void keepLargeBlocksInHeap();

}  // namespace mev::platform
