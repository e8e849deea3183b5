#include "mev/FilesystemPlugin/ArchiveFolders.h"

#include <algorithm>
#include <utility>

namespace mev {

using platform::ItemTree;
using platform::Result;

Result<const ItemTree*> ArchiveFolders::open(std::string_view place) {
  if (place.empty()) return &tree_;
  if (Folder* folder = find(place)) {
    folder->used = ++clock_;
    return &folder->tree;
  }
  // Up to the nearest folder that is open (at the latest the tree itself), noting where each
  // missing one ends, then down again, each opened from the one above it.
  const ItemTree* parent = &tree_;
  std::size_t start = 0;
  std::vector<std::size_t> ends{place.size()};
  for (;;) {
    const std::size_t slash = place.rfind('/', ends.back() - 1);
    if (slash == std::string_view::npos || slash == 0) break;
    if (Folder* folder = find(place.substr(0, slash))) {
      parent = &folder->tree;
      start = slash + 1;
      break;
    }
    ends.push_back(slash);
  }
  for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
    const std::string_view name = place.substr(start, *end - start);
    auto child = parent->subtree(name);
    if (!child) {
      // Missing (or not a folder, or a link): making it tells which.
      if (auto made = parent->makeDirectories(name); !made) return fail(made.error());
      child = parent->subtree(name);
      if (!child) return fail(child.error());
    }
    parent = keep(place.substr(0, *end), std::move(*child));
    start = *end + 1;
  }
  return parent;
}

ArchiveFolders::Folder* ArchiveFolders::find(std::string_view place) {
  auto found = std::find_if(folders_.begin(), folders_.end(),
                            [&](const Folder& folder) { return folder.place == place; });
  return found == folders_.end() ? nullptr : &*found;
}

const ItemTree* ArchiveFolders::keep(std::string_view place, ItemTree tree) {
  Folder folder{std::string(place), std::move(tree), ++clock_};
  if (folders_.size() < kept) {
    folders_.push_back(std::move(folder));
    return &folders_.back().tree;
  }
  auto oldest = std::min_element(folders_.begin(), folders_.end(),
                                 [](const Folder& a, const Folder& b) { return a.used < b.used; });
  *oldest = std::move(folder);
  return &oldest->tree;
}

}  // namespace mev
