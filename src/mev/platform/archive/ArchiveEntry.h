#pragma once

#include <cstdint>
#include <string>

namespace mev::platform {

/// One entry of an archive, as its header gives it.
///   "a/b.txt", file, 0644, size 5;   "a/l", symbolicLink, target "b.txt";   "a/h", hardLink
///   "a/b.txt"
struct ArchiveEntry {
  enum class Type { file, directory, symbolicLink, hardLink, other };

  std::string name;
  Type type = Type::other;
  std::uint32_t mode = 0;  // permission bits
  /// Bytes of data the header announces; -1 when it does not say.
  std::int64_t size = -1;
  std::int64_t modified = 0;  // seconds since 1970
  /// What a symbolic link holds, or the entry a hard link names.
  std::string target;
};

}  // namespace mev::platform
