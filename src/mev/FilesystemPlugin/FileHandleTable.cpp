/*
 * Keeps a count of places and a map from ids to handles, both behind one mutex. The two move
 * separately: reserve() and release() change just the count, while insert(), remove() and
 * closeAll() change just the map. A handle taken out of the map therefore still fills its place
 * until release() is called for it.
 */
#include "mev/FilesystemPlugin/FileHandleTable.h"

#include <utility>

#include "mev/platform/foundation/UUID.h"

namespace mev {

bool FileHandleTable::reserve() {
  std::lock_guard lock(mutex_);
  if (counted_ >= limit) return false;
  ++counted_;
  return true;
}

void FileHandleTable::release() {
  std::lock_guard lock(mutex_);
  // The count is unsigned: lowering it from 0 would wrap to a huge number, and every later
  // reserve() would be refused.
  if (counted_ > 0) --counted_;
}

std::optional<std::string> FileHandleTable::insert(std::shared_ptr<OpenFileHandle> handle) {
  std::lock_guard lock(mutex_);
  if (ended_) return std::nullopt;
  // Random ids: one that leaks to another window, or outlives its handle, names nothing.
  std::string id = platform::randomUUIDString();
  while (handles_.contains(id)) id = platform::randomUUIDString();
  handles_.emplace(id, std::move(handle));
  return id;
}

std::shared_ptr<OpenFileHandle> FileHandleTable::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(id);
  return found == handles_.end() ? nullptr : found->second;
}

std::shared_ptr<OpenFileHandle> FileHandleTable::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(id);
  if (found == handles_.end()) return nullptr;
  auto handle = std::move(found->second);
  handles_.erase(found);
  return handle;
}

std::vector<std::shared_ptr<OpenFileHandle>> FileHandleTable::closeAll() {
  std::lock_guard lock(mutex_);
  // Set under the lock that also empties the map, so a racing insert() either lands in the
  // returned list or is refused.
  ended_ = true;
  std::vector<std::shared_ptr<OpenFileHandle>> all;
  all.reserve(handles_.size());
  for (auto& [id, handle] : handles_) all.push_back(std::move(handle));
  handles_.clear();
  return all;
}

}  // namespace mev
