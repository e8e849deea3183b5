#pragma once

#include <optional>
#include <string_view>

#include "mev/MEVFilesystemLib/MEVFILEDirectoryType.h"

namespace mev {

/// The directory type that a "directory" option names, matched exactly (case-sensitive):
///   "DOCUMENTS", "DATA", "EXTERNAL", "EXTERNAL_CACHE", "EXTERNAL_STORAGE" => document
///   "CACHE" => cache;  "LIBRARY" => library;  "LIBRARY_NO_CLOUD" => notSyncedLibrary
///   "TEMPORARY" => temporary;  "documents", "", anything else => absent
std::optional<MEVFILEDirectoryType> createDirectoryType(std::string_view from);

}  // namespace mev
