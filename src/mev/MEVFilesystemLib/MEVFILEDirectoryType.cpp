/*
 * Turns a directory type into a URL by asking the file manager passed in, on every call, since
 * nothing is cached here. Three types take the first entry of a platform lookup, the temporary one
 * comes straight from the file manager, and the not-synced one is built below the library
 * directory and flagged on the way.
 */
#include "mev/MEVFilesystemLib/MEVFILEDirectoryType.h"

namespace mev {

namespace {

std::optional<platform::URL> firstDirectory(const platform::FileManager& fileManager,
                                            platform::SearchPathDirectory kind) {
  auto urls = fileManager.urls(kind);
  // front() on an empty vector is undefined, so an empty lookup has to leave here as absent.
  if (urls.empty()) return std::nullopt;
  return urls.front();
}

}  // namespace

std::optional<platform::URL> fetchURL(MEVFILEDirectoryType type,
                                      const platform::FileManager& fileManager) {
  switch (type) {
    case MEVFILEDirectoryType::cache:
      return firstDirectory(fileManager, platform::SearchPathDirectory::caches);
    case MEVFILEDirectoryType::document:
      return firstDirectory(fileManager, platform::SearchPathDirectory::documents);
    case MEVFILEDirectoryType::library:
      return firstDirectory(fileManager, platform::SearchPathDirectory::library);
    case MEVFILEDirectoryType::notSyncedLibrary:
      return fetchNotSyncedLibrary(fileManager);
    case MEVFILEDirectoryType::temporary:
      return fileManager.temporaryDirectory();
  }
  // Reached only when `type` holds a value outside the enumerators, since each case above returns.
  return std::nullopt;
}

std::optional<platform::URL> fetchNotSyncedLibrary(const platform::FileManager& fileManager) {
  auto library = firstDirectory(fileManager, platform::SearchPathDirectory::library);
  if (!library) return std::nullopt;
  auto url = library->appendingPathComponent("NoCloud");
  // Fails while the directory does not exist yet; the next resolution marks it.
  (void)fileManager.setExcludedFromBackup(url, true);
  return url;
}

}  // namespace mev
