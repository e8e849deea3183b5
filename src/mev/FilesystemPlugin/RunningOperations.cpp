/*
 * Keeps cancel flags by id under one mutex: add registers a flag, cancel raises it, and remove
 * finds it again by pointer identity.
 */
#include "mev/FilesystemPlugin/RunningOperations.h"

#include <algorithm>

namespace mev {

RunningOperations::Flag RunningOperations::add(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  running_[id].push_back(flag);
  return flag;
}

void RunningOperations::remove(const std::string& id, const Flag& flag) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(id);
  if (found == running_.end()) return;
  std::erase(found->second, flag);
  // Dropping the empty entry is what makes a later cancel of this id return false.
  if (found->second.empty()) running_.erase(found);
}

bool RunningOperations::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(id);
  if (found == running_.end()) return false;
  for (const Flag& flag : found->second) flag->store(true);
  return true;
}

}  // namespace mev
