#pragma once

#include <optional>

#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// The sandbox directories, in case order. Equality and hashing by case.
enum class MEVFILEDirectoryType { cache, document, library, notSyncedLibrary, temporary };

/// The directory URL of a type, from `fileManager`'s directory lookup (first entry), or absent
/// when the lookup lists none. Over a container C:
///   cache => file:///C/Library/Caches/    document => file:///C/Documents/
///   library => file:///C/Library/         notSyncedLibrary => file:///C/Library/NoCloud
///   temporary => file:///C/tmp/ (never absent)
std::optional<platform::URL> fetchURL(MEVFILEDirectoryType type,
                                      const platform::FileManager& fileManager);

/// The library directory with "NoCloud" appended (no trailing "/"), marked excluded from backup
/// when it exists (a failure to mark it is ignored). Creates nothing. Absent when the lookup lists
/// no library directory.
std::optional<platform::URL> fetchNotSyncedLibrary(const platform::FileManager& fileManager);

}  // namespace mev
