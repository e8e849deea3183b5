#pragma once

#include <cstdint>
#include <string_view>

#include "mev/MEVFilesystemLib/MEVFILEItemType.h"
#include "mev/platform/foundation/FileAttributes.h"

namespace mev {

/// The platform's value under `FileAttributeKey::type` for a directory.
inline constexpr std::string_view FileTypeDirectoryValue = "NSFileTypeDirectory";

/// An item's attributes. Timestamps are milliseconds since 1970-01-01 00:00 UTC with their
/// fraction (0 when the platform gives no date).
struct MEVFILEItemAttributeModel {
  double creationDateTimestamp = 0;
  double modificationDateTimestamp = 0;
  std::uint64_t size = 0;
  MEVFILEItemType type = MEVFILEItemType::file;

  /// The model of a platform attribute map; cannot fail.
  ///   {creationDate: 1.5 s, type: "NSFileTypeDirectory"} => {1500.0, 0, 0, directory}
  ///   {} => {0, 0, 0, file};   {size: -1} => size 0 (not representable)
  static MEVFILEItemAttributeModel create(const platform::FileAttributes& attributes);

  friend bool operator==(const MEVFILEItemAttributeModel&,
                         const MEVFILEItemAttributeModel&) = default;
};

}  // namespace mev
