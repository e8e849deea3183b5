#pragma once

#include <expected>
#include <string>

#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/MEVFileMethod.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/ItemTree.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// Where an extraction or a compression lands: the directory that holds "to" (made with its
/// parents), opened as a tree, and a temporary item beside "to" that the work writes into.
/// Only a complete item is put in place: as a new item, or exchanged with the one there, which
/// is removed only then; a failure removes the temporary item and leaves "to" as it was.
///
///   D/out/x  =>  tree over D/out, name "x", temporary ".x.extracting-1a2b3c4d"
///
/// Thread rules: use from one thread at a time.
class ArchiveDestination {
 public:
  /// Makes the parents of `to` and opens them; failures as the method's (code 13, or 8).
  static std::expected<ArchiveDestination, FilesystemError> open(const platform::FileManager& files,
                                                                 const platform::URL& to,
                                                                 const std::string& suffix,
                                                                 MEVFileMethod method);

  const platform::ItemTree& tree() const { return tree_; }
  const std::string& temporaryName() const { return temporary_; }
  /// A path below the temporary item ("" for the item itself).
  std::string temporaryPath(const std::string& relative) const {
    return relative.empty() ? temporary_ : temporary_ + "/" + relative;
  }

  /// Puts the temporary item at "to": destinationExists when an item appeared there meanwhile
  /// and `replacing` is false.
  std::expected<void, FilesystemError> place(bool replacing, MEVFileMethod method);
  /// Removes the temporary item and everything in it.
  void discard();

 private:
  ArchiveDestination(platform::ItemTree tree, std::string name, std::string temporary)
      : tree_(std::move(tree)), name_(std::move(name)), temporary_(std::move(temporary)) {}

  platform::ItemTree tree_;
  std::string name_;
  std::string temporary_;
};

}  // namespace mev
