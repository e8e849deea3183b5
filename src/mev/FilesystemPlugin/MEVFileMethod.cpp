/*
 * Translates between the filesystem method cases and their JavaScript names by scanning one
 * constant table. Both lookups read the same pairs, so the name printed for a case is also the
 * name that finds it.
 */
#include "mev/FilesystemPlugin/MEVFileMethod.h"

#include <array>
#include <utility>

namespace mev {

namespace {

// The size is written out, so a new case needs a row and a larger count. A count above the rows
// leaves zeroed pairs, which would make an empty text match readFile.
constexpr std::array<std::pair<MEVFileMethod, std::string_view>, 25> kRawValues{{
    {MEVFileMethod::readFile, "readFile"},
    {MEVFileMethod::readFileInChunks, "readFileInChunks"},
    {MEVFileMethod::writeFile, "writeFile"},
    {MEVFileMethod::appendFile, "appendFile"},
    {MEVFileMethod::deleteFile, "deleteFile"},
    {MEVFileMethod::mkdir, "mkdir"},
    {MEVFileMethod::rmdir, "rmdir"},
    {MEVFileMethod::readdir, "readdir"},
    {MEVFileMethod::stat, "stat"},
    {MEVFileMethod::getUri, "getUri"},
    {MEVFileMethod::rename, "rename"},
    {MEVFileMethod::copy, "copy"},
    {MEVFileMethod::open, "open"},
    {MEVFileMethod::read, "read"},
    {MEVFileMethod::write, "write"},
    {MEVFileMethod::truncate, "truncate"},
    {MEVFileMethod::seek, "seek"},
    {MEVFileMethod::close, "close"},
    {MEVFileMethod::hash, "hash"},
    {MEVFileMethod::diskSpace, "diskSpace"},
    {MEVFileMethod::watch, "watch"},
    {MEVFileMethod::unwatch, "unwatch"},
    {MEVFileMethod::extract, "extract"},
    {MEVFileMethod::compress, "compress"},
    {MEVFileMethod::cancel, "cancel"},
}};

}  // namespace

std::string_view rawValue(MEVFileMethod method) {
  for (const auto& [candidate, text] : kRawValues) {
    if (candidate == method) return text;
  }
  return {};
}

std::optional<MEVFileMethod> fileMethodFromRawValue(std::string_view text) {
  for (const auto& [method, raw] : kRawValues) {
    if (raw == text) return method;
  }
  // The comparison is exact: "Stat" ends here.
  return std::nullopt;
}

}  // namespace mev
