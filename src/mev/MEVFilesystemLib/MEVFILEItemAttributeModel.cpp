/*
 * Reduces a platform attribute map, whose values are variants, to the plain attribute model. A
 * small reader per kind of value looks up its key and checks which alternative is held; a missing
 * key and a value of another type are treated alike and end in a default, not an error.
 */
#include "mev/MEVFilesystemLib/MEVFILEItemAttributeModel.h"

#include <optional>
#include <string>

namespace mev {

namespace {

std::optional<platform::Date> dateValue(const platform::FileAttributes& attributes,
                                        platform::FileAttributeKey key) {
  auto found = attributes.find(key);
  if (found == attributes.end()) return std::nullopt;
  if (const auto* date = std::get_if<platform::Date>(&found->second)) return *date;
  return std::nullopt;
}

std::uint64_t sizeValue(const platform::FileAttributes& attributes) {
  auto found = attributes.find(platform::FileAttributeKey::size);
  if (found == attributes.end()) return 0;
  const auto* number = std::get_if<std::int64_t>(&found->second);
  // A negative size has no exact unsigned form.
  if (!number || *number < 0) return 0;
  return static_cast<std::uint64_t>(*number);
}

/// The file type's text, read in place (a listing reads one per entry); null when absent.
const std::string* typeValue(const platform::FileAttributes& attributes) {
  auto found = attributes.find(platform::FileAttributeKey::type);
  if (found == attributes.end()) return nullptr;
  // The pointer refers into `attributes`, so it is valid only while that map lives and keeps this
  // entry.
  return std::get_if<std::string>(&found->second);
}

double milliseconds(const std::optional<platform::Date>& date) {
  // 2.25 seconds become 2250.0. An absent date gives 0, the same as a date exactly at the epoch.
  return date ? date->secondsSince1970 * 1000 : 0;
}

}  // namespace

MEVFILEItemAttributeModel MEVFILEItemAttributeModel::create(
    const platform::FileAttributes& attributes) {
  auto creationDate = dateValue(attributes, platform::FileAttributeKey::creationDate);
  auto modificationDate = dateValue(attributes, platform::FileAttributeKey::modificationDate);
  auto size = sizeValue(attributes);
  const std::string* fileType = typeValue(attributes);
  // `fileType` may be null, so it is tested before it is dereferenced. A missing type, or any text
  // other than the directory value, is reported as a file.
  return MEVFILEItemAttributeModel{
      .creationDateTimestamp = milliseconds(creationDate),
      .modificationDateTimestamp = milliseconds(modificationDate),
      .size = size,
      .type = fileType && *fileType == FileTypeDirectoryValue ? MEVFILEItemType::directory
                                                              : MEVFILEItemType::file,
  };
}

}  // namespace mev
