/*
 * Keeps claimed paths in one locked set; two spellings of the same file count as different paths.
 */
#include "mev/platform/net/ResumableDestinations.h"

namespace mev::platform::net {

bool ResumableDestinations::claim(const std::string& path) {
  std::lock_guard lock(mutex_);
  return claimed_.insert(path).second;
}

void ResumableDestinations::release(const std::string& path) {
  std::lock_guard lock(mutex_);
  claimed_.erase(path);
}

}  // namespace mev::platform::net
