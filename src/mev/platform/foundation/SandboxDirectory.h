#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileLocation.h"
#include "mev/platform/foundation/PathResolver.h"

namespace mev::platform {

/// The containment primitive: a sandbox directory, and the one way to reach an item below it.
///
/// `locate` resolves a relative path as the kernel would walk it (links followed where they
/// stand, ".." to the physical parent), refuses it with a `ContainmentError` when the result lies
/// outside the directory, and yields a `FileLocation`: the directory's descriptor and the
/// resolved relative path, which every operation then opens with openat2(RESOLVE_BENEATH |
/// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS) relative to that descriptor. A link or a
/// directory swapped in between the resolution and the use fails the operation with a
/// `ContainmentError` instead of being followed; no path string is used after the check.
///   D = /C/Documents:   locate("a/../b.txt") => D's descriptor, "b.txt"
///                       locate("../x")       => ContainmentError("/C/x", "/C/Documents")
///                       locate("")           => the directory itself (`isSandboxDirectory`)
///
/// Thread rules: an immutable value; safe from any thread.
class SandboxDirectory {
 public:
  /// Longest relative path and longest component taken; longer ones are invalid paths.
  static constexpr std::size_t maxPathLength = 4096;
  static constexpr std::size_t maxComponentLength = 255;

  /// The directory at an absolute path (without a trailing "/"). Nothing is opened yet.
  explicit SandboxDirectory(std::string path);
  /// The directory at `path`, which lies below `parent`'s path: it is opened below the parent's
  /// descriptor, never from "/" (the container's own directories, opened once the container is).
  SandboxDirectory(std::shared_ptr<const SandboxDirectory> parent, std::string path);
  /// A copy names the same directory and opens it afresh.
  SandboxDirectory(const SandboxDirectory& other) : parent_(other.parent_), path_(other.path_) {}
  SandboxDirectory& operator=(const SandboxDirectory& other);

  const std::string& path() const { return path_; }

  /// Refuses, before any system call, a path that holds a NUL, is longer than `maxPathLength`
  /// or has a component longer than `maxComponentLength` (a file-domain error, code 514).
  static Result<void> validatePath(std::string_view path);

  /// Where `relativePath` leads below the directory. With `FinalLink::keep` a symbolic link in
  /// the last place is the item itself. When the directory itself does not exist, the location
  /// says so (`FileLocation::directoryIsMissing`) and every use fails with file-not-found.
  Result<FileLocation> locate(std::string_view relativePath, FinalLink finalLink) const;

  /// Creates the directory when missing; its parent must exist. True when this call made it.
  Result<bool> createIfMissing() const;

 private:
  /// The directory opened: its path with links resolved, and its descriptor.
  struct Opened {
    std::string path;
    std::shared_ptr<const FileDescriptor> descriptor;
  };
  /// Opens the directory at the first use and keeps it for the others (every URL made from one
  /// base shares it); a directory that is missing is looked for again next time.
  Result<Opened> opened() const;
  /// Opens it from "/", or below the parent when it has one.
  Result<Opened> openedFromRoot() const;
  Result<Opened> openedBelowParent() const;
  /// This directory's entry in its parent's tree, reached below the parent's descriptor; absent
  /// without a parent that is open.
  std::optional<FileLocation::Entry> entryBelowParent() const;

  std::shared_ptr<const SandboxDirectory> parent_;
  std::string path_;
  mutable std::mutex mutex_;
  mutable std::optional<Opened> opened_;
};

}  // namespace mev::platform
