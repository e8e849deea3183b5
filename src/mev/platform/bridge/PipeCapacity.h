#pragma once

#include <cstdint>

namespace mev::platform::bridge {

/// Enlarges the kernel buffer of a pipe (F_SETPIPE_SZ) towards `bytes`, capped by the system's
/// pipe-max-size; nothing happens when the descriptor is no pipe. Messages of megabytes (a 4 MiB
/// write is a 5.6 MB line) then cross in a few hand-overs instead of one per 64 KiB, the default.
/// Gives the capacity in effect afterwards; 0 for a descriptor that is no pipe.
///
///   enlargePipe(STDIN_FILENO, 1 << 20)  => 1048576 (a pipe, pipe-max-size 1 MiB)
///
/// Thread rules: any thread.
std::uint64_t enlargePipe(int descriptor, std::uint64_t bytes);

}  // namespace mev::platform::bridge
