#pragma once

#include <variant>

#include "mev/MEVFilesystemLib/MEVFILEDirectoryType.h"

namespace mev {

/// How a caller's path is read: `directory` (relative to a sandbox directory, and kept inside it)
/// or `raw` (a complete URL or a file-system path, taken as given).
///   MEVFILESearchPath::directory(MEVFILEDirectoryType::document), MEVFILESearchPath::raw()
struct MEVFILESearchPath {
  struct Directory {
    MEVFILEDirectoryType type;
    friend bool operator==(const Directory&, const Directory&) = default;
  };
  struct Raw {
    friend bool operator==(const Raw&, const Raw&) = default;
  };

  std::variant<Directory, Raw> value;

  static MEVFILESearchPath directory(MEVFILEDirectoryType type) { return {Directory{type}}; }
  static MEVFILESearchPath raw() { return {Raw{}}; }

  bool isRaw() const { return std::holds_alternative<Raw>(value); }
  /// The payload of `directory`, or null for `raw`.
  const Directory* asDirectory() const { return std::get_if<Directory>(&value); }

  friend bool operator==(const MEVFILESearchPath&, const MEVFILESearchPath&) = default;
};

}  // namespace mev
