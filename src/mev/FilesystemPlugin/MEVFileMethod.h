#pragma once

#include <optional>
#include <string_view>

namespace mev {

/// The filesystem methods that can be named in an error message. The raw value is the JavaScript
/// method name; equality and hashing go by it (one raw value per case).
///   rawValue(MEVFileMethod::readFile)      => "readFile"
///   fileMethodFromRawValue("stat")         => MEVFileMethod::stat
///   fileMethodFromRawValue("downloadFile") => absent
enum class MEVFileMethod {
  readFile,
  readFileInChunks,
  writeFile,
  appendFile,
  deleteFile,
  mkdir,
  rmdir,
  readdir,
  stat,
  getUri,
  rename,
  copy,
  // File handles, hashes and disk space.
  open,
  read,
  write,
  truncate,
  seek,
  close,
  hash,
  diskSpace,
  // Watches and archives.
  watch,
  unwatch,
  extract,
  compress,
  cancel,
};

/// The text used in messages and matched against a call's method name.
std::string_view rawValue(MEVFileMethod method);

/// The case whose raw value equals `text` exactly; absent for any other text.
std::optional<MEVFileMethod> fileMethodFromRawValue(std::string_view text);

}  // namespace mev
