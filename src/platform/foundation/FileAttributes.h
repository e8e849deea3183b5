#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace mev::platform {

/// A point in time, seconds since 1970-01-01 00:00 UTC with fraction.
struct Date {
  double secondsSince1970 = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

/// Keys of an item's attribute map.
enum class FileAttributeKey { creationDate, modificationDate, size, type };

/// An attribute value: a date, a number or a text.
using FileAttributeValue = std::variant<Date, std::int64_t, std::string>;

/// The attributes of an item, as the file manager reports them. The creation date is present
/// only where the file system keeps a birth time (statx).
using FileAttributes = std::map<FileAttributeKey, FileAttributeValue>;

/// Values under `FileAttributeKey::type`.
inline constexpr std::string_view fileTypeDirectory = "NSFileTypeDirectory";
inline constexpr std::string_view fileTypeRegular = "NSFileTypeRegular";
inline constexpr std::string_view fileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr std::string_view fileTypeUnknown = "NSFileTypeUnknown";

}  // namespace mev::platform
