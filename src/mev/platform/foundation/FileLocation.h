#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/foundation/PathResolver.h"
#include "mev/platform/foundation/URL.h"

namespace mev::platform {

/// Where an item is, for the `*at` system calls: a directory descriptor and a path relative to
/// it, with the resolution rules under which that path is opened.
///
/// - Below a sandbox directory (made by `SandboxDirectory::locate` only): the directory's
///   descriptor and a resolved path without "." , ".." or links, opened with openat2 and
///   RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS. A link or an escape met at
///   the moment of use fails with `ContainmentError`.
/// - A raw path (`raw`): the path as given, relative to the working directory, resolved by the
///   kernel as usual. Raw paths are not confined.
///
/// `path()` is the item's absolute path, for error messages only; nothing opens it.
/// Thread rules: an immutable value; safe from any thread.
class FileLocation {
 public:
  /// Where a file URL leads: through its sandbox directory when it is confined (see
  /// `SandboxDirectory::locate`), else the raw path. A NUL in a raw path is refused too.
  static Result<FileLocation> of(const URL& url, FinalLink finalLink);
  static FileLocation raw(std::string path);
  static FileLocation confined(std::shared_ptr<const FileDescriptor> directory,
                               std::string directoryPath, std::string relativePath);
  static FileLocation missingDirectory(std::string directoryPath, std::string relativePath);

  /// The item's directory, open, and the item's name in it, for unlinkat, mkdirat, renameat2,
  /// fstatat and openat with O_NOFOLLOW. A raw location gives AT_FDCWD and its whole path.
  struct Entry {
    FileDescriptor owned;  // the directory's descriptor when it had to be opened
    int directory;
    std::string name;
  };

  /// Opens the item itself (`flags` of open(2); `mode` with O_CREAT).
  Result<FileDescriptor> open(int flags, mode_t mode, std::string_view operation,
                              bool writing = false) const;
  /// The item's entry in its directory. A sandbox directory itself has none: removing,
  /// replacing or renaming it fails (EBUSY).
  Result<Entry> entry(std::string_view operation, bool writing = false) const;
  /// The same, with a failure to reach the entry told of the item at `reportedAs`: the item an
  /// operation could not move or copy here, not this destination. An escape still names this.
  Result<Entry> entry(std::string_view operation, bool writing,
                      const FileLocation& reportedAs) const;
  /// Creates the directory here; with `withIntermediates` every missing ancestor first, one
  /// component at a time (below a sandbox directory each opened beneath it without following
  /// links). With `existingIsFine` a directory already here is no failure.
  Result<void> createDirectory(bool withIntermediates, bool existingIsFine) const;
  /// The location of the item's directory (for a sandbox directory: itself).
  FileLocation parent() const;
  /// The location of `name` inside this item (one component, never "." or "..").
  FileLocation child(std::string_view name) const;

  const std::string& path() const { return path_; }
  bool isConfined() const { return confined_; }
  /// True for the sandbox directory itself (an empty relative path).
  bool isSandboxDirectory() const { return confined_ && relative_.empty(); }
  bool directoryIsMissing() const { return confined_ && !directory_; }
  /// The resolved path relative to the sandbox directory (empty for raw locations).
  const std::string& relativePath() const { return relative_; }

  /// The error for `errnum` met by `operation` here: a `ContainmentError` for a link or an escape
  /// found below a sandbox directory, else the file-domain error of errno.
  AnyError errorFor(int errnum, std::string_view operation, bool writing = false) const;

 private:
  FileLocation() = default;

  std::shared_ptr<const FileDescriptor> directory_;
  std::string directoryPath_;
  std::string relative_;
  std::string path_;
  bool confined_ = false;
};

}  // namespace mev::platform
