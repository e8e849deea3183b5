#pragma once

#include <sys/stat.h>

#include "mev/platform/foundation/FileAttributes.h"

namespace mev::platform {

/// The attributes of an item as statx(2) gives them: what to ask for, and the attributes made of
/// the answer (creation date where the file system keeps a birth time, modification date, size,
/// type). Thread rules: none; no state.
class StatxAttributes {
 public:
  static constexpr unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  static FileAttributes of(const struct statx& st);
};

}  // namespace mev::platform
