/*
 * Hands out one shared file manager from a mutex-guarded slot, building it on first request over
 * an environment-derived path unless one was installed before.
 */
#include "FileManager.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "PosixFileManager.h"

namespace mev::platform {

namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  char buffer[4096];
  passwd entry{};
  passwd* found = nullptr;
  // A uid without an entry also returns 0 but leaves `found` null, so both are checked.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

std::string defaultContainerPath() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::string(data) + "/mev-app";
  }
  std::string home = homeDirectory();
  // A home of "/" is dropped so that the result starts with one slash: "/.local/share/mev-app".
  return (home == "/" ? std::string() : home) + "/.local/share/mev-app";
}

struct DefaultManagerSlot {
  std::mutex mutex;
  std::shared_ptr<FileManager> manager;
};

DefaultManagerSlot& defaultManagerSlot() {
  static DefaultManagerSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<FileManager> FileManager::defaultManager() {
  DefaultManagerSlot& slot = defaultManagerSlot();
  std::lock_guard lock(slot.mutex);
  // Built under the lock, so concurrent first callers share one instance.
  if (!slot.manager) slot.manager = std::make_shared<PosixFileManager>(defaultContainerPath());
  return slot.manager;
}

void FileManager::setDefaultManager(std::shared_ptr<FileManager> manager) {
  DefaultManagerSlot& slot = defaultManagerSlot();
  std::lock_guard lock(slot.mutex);
  // Earlier callers keep the manager they hold; after a null, the next `defaultManager` call
  // builds a new one.
  slot.manager = std::move(manager);
}

}  // namespace mev::platform
