#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/ItemTree.h"

namespace mev {

/// The folders an extraction writes into, kept open below its tree: an entry is made relative to
/// its own folder's descriptor, and a folder is opened from its parent's, so no path is walked
/// from the top once per entry. A folder that is missing is made on the way. Every descriptor
/// comes from the tree's containment primitive: a link met anywhere fails as it does there.
///
///   ArchiveFolders folders(tree);
///   folders.open(".out.extracting-1a2b/a/b")  => the tree over it (a and b made when missing)
///   folders.open(".out.extracting-1a2b/a/c")  => opened from the descriptor of ".../a"
///
/// At most `kept` folders stay open; the one used longest ago is closed first.
/// Thread rules: use from one thread at a time.
class ArchiveFolders {
 public:
  static constexpr std::size_t kept = 16;

  explicit ArchiveFolders(const platform::ItemTree& tree) : tree_(tree) {}

  /// The folder at `place` below the tree ("" for the tree itself), made with its missing
  /// parents; valid until the next call.
  platform::Result<const platform::ItemTree*> open(std::string_view place);

 private:
  struct Folder {
    std::string place;
    platform::ItemTree tree;
    std::uint64_t used = 0;
  };

  Folder* find(std::string_view place);
  const platform::ItemTree* keep(std::string_view place, platform::ItemTree tree);

  const platform::ItemTree& tree_;
  std::vector<Folder> folders_;
  std::uint64_t clock_ = 0;
};

}  // namespace mev
