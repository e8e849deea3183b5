/*
 * Turns a directory word into a directory type by scanning a constant table and comparing whole
 * strings; a word not in it gives nullopt.
 */
#include "mev/FilesystemPlugin/DirectoryTypeVocabulary.h"

#include <array>
#include <utility>

namespace mev {

std::optional<MEVFILEDirectoryType> createDirectoryType(std::string_view from) {
  // The length is written out, so adding a word means raising the 9 too. The order of the rows has
  // no effect.
  static constexpr std::array<std::pair<std::string_view, MEVFILEDirectoryType>, 9> kWords{{
      {"CACHE", MEVFILEDirectoryType::cache},
      {"DATA", MEVFILEDirectoryType::document},
      {"DOCUMENTS", MEVFILEDirectoryType::document},
      {"EXTERNAL", MEVFILEDirectoryType::document},
      {"EXTERNAL_CACHE", MEVFILEDirectoryType::document},
      {"EXTERNAL_STORAGE", MEVFILEDirectoryType::document},
      {"LIBRARY", MEVFILEDirectoryType::library},
      {"LIBRARY_NO_CLOUD", MEVFILEDirectoryType::notSyncedLibrary},
      {"TEMPORARY", MEVFILEDirectoryType::temporary},
  }};
  for (const auto& [word, type] : kWords) {
    if (word == from) return type;
  }
  return std::nullopt;
}

}  // namespace mev
