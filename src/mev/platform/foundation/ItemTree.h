#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/foundation/FileLocation.h"

namespace mev::platform {

/// A directory opened once, and the items below it reached relative to its descriptor through
/// the containment primitive (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a path that
/// leaves the directory, or meets a link anywhere on its way (its last component included), fails
/// with a `ContainmentError` and nothing is written through it. Links are made, read and removed
/// as links, never followed. For work on whole trees: archives unpacked and packed, directories
/// watched. Made by `FileManager::openItemTree`.
///   tree = files.openItemTree(D);  tree->makeDirectory("a", 0755);  tree->createFile("a/b", 0644)
///   tree->createFile("link/x", 0644) with D/link -> /elsewhere => ContainmentError
///
/// Thread rules: an immutable value; safe from any thread.
class ItemTree {
 public:
  enum class ItemType { file, directory, symbolicLink, other };
  struct Item {
    ItemType type = ItemType::other;
    std::uint32_t mode = 0;  // permission bits
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970
  };

  ItemTree(std::shared_ptr<const FileDescriptor> directory, std::string path)
      : directory_(std::move(directory)), path_(std::move(path)) {}

  /// The directory's path, for messages only.
  const std::string& path() const { return path_; }

  /// The item itself, a link not followed; `relative` "" is the directory.
  Result<Item> item(std::string_view relative) const;
  /// The names of a directory's children, "." and ".." left out, in the file system's order.
  Result<std::vector<std::string>> children(std::string_view relative) const;
  /// A directory below, opened for watching or walking (O_PATH).
  Result<FileDescriptor> openDirectory(std::string_view relative) const;
  /// A directory below, as a tree of its own: what is reached from it stays below it, and its
  /// items are reached without walking this tree's path to it again.
  Result<ItemTree> subtree(std::string_view relative) const;
  Result<FileDescriptor> openForReading(std::string_view relative) const;
  /// What a symbolic link holds.
  Result<std::string> linkTarget(std::string_view relative) const;

  /// A new file (never one that exists), open for writing.
  Result<FileDescriptor> createFile(std::string_view relative, std::uint32_t mode) const;
  Result<void> makeDirectory(std::string_view relative, std::uint32_t mode) const;
  /// `relative` and each missing directory above it.
  Result<void> makeDirectories(std::string_view relative) const;
  Result<void> makeSymbolicLink(std::string_view relative, const std::string& target) const;
  /// A second name for the file at `existing`, itself never a link.
  Result<void> makeHardLink(std::string_view relative, std::string_view existing) const;
  /// The permission bits of a directory or a file (not a link).
  Result<void> setMode(std::string_view relative, std::uint32_t mode) const;
  /// The modification time of any item, a link's own included.
  Result<void> setModified(std::string_view relative, std::int64_t seconds) const;

  /// Renames `from` to `to`, failing (516) when an item stands at `to`.
  Result<void> renameNew(std::string_view from, std::string_view to) const;
  /// Swaps the two items at once: each name then holds the other's item.
  Result<void> exchange(std::string_view a, std::string_view b) const;
  /// Removes an item and everything below it, links as links; a missing item is no failure.
  Result<void> removeAll(std::string_view relative) const;

 private:
  std::string pathOf(std::string_view relative) const;
  FileLocation at(std::string_view relative) const;

  std::shared_ptr<const FileDescriptor> directory_;
  std::string path_;
};

}  // namespace mev::platform
