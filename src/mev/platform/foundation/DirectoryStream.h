#pragma once

#include <dirent.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"

namespace mev::platform {

/// The entries of an open directory, read once in the file system's order ("." and ".." left
/// out). Owns its stream and closes it when it goes. Movable, not copyable.
/// Thread rules: use from one thread.
class DirectoryStream {
 public:
  /// A stream over `directory` (opened for reading), which it takes over; a failure is told as
  /// `operation` of `path`.
  static Result<DirectoryStream> over(FileDescriptor directory, std::string_view operation,
                                      const std::string& path, bool writing = false);
  DirectoryStream(DirectoryStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirectoryStream& operator=(DirectoryStream&&) = delete;
  DirectoryStream(const DirectoryStream&) = delete;
  ~DirectoryStream();

  /// The directory's descriptor, for lookups relative to it.
  int fd() const { return ::dirfd(dir_); }

  /// Calls `visit(fd, entry)` for every entry, stopping at its first failure; a failing
  /// readdir(3) is reported as `operation` on `path`.
  template <class Visit>
  Result<void> forEachDirent(std::string_view operation, const std::string& path, bool writing,
                             Visit visit) {
    while (true) {
      errno = 0;
      dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) return failFromErrno(operation, path, writing);
        return {};
      }
      if (isDotOrDotDot(entry->d_name)) continue;
      if (auto visited = visit(fd(), *entry); !visited) return visited;
    }
  }

  /// Calls `visit(name, isDirectory)` for every entry, as `forEachDirent` does.
  template <class Visit>
  Result<void> forEachEntry(std::string_view operation, const std::string& path, bool writing,
                            Visit visit) {
    return forEachDirent(operation, path, writing, [&](int directory, const dirent& entry) {
      return visit(entry.d_name, isDirectoryEntry(directory, entry));
    });
  }

  /// Whether the entry is a directory, asking the file system (without following links) only
  /// when the listing does not say.
  static bool isDirectoryEntry(int directory, const dirent& entry);

 private:
  explicit DirectoryStream(DIR* dir) : dir_(dir) {}
  static bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
  }

  DIR* dir_;
};

}  // namespace mev::platform
