#pragma once

#include <cstdint>

namespace mev::platform::bridge {

/// Raises the process's limit of open file descriptors (RLIMIT_NOFILE) from its soft value to
/// its hard one, so that many pages, transfers and files can be open at once; the host calls it
/// at start. Gives the soft limit in effect afterwards (unchanged when it could not be raised).
///
///   soft 1024, hard 524288  => 524288
///
/// Thread rules: call before other threads open descriptors (it changes the whole process).
std::uint64_t raiseDescriptorLimit();

}  // namespace mev::platform::bridge
