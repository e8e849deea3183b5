/*
 * Prepares the directory around a target path and later moves a finished temporary item into place
 * there. open() fixes both names, and place() and discard() work on them through the opened tree.
 * The caller writes the temporary item between open() and place(), and calls discard() itself when
 * the work or place() fails.
 */
#include "mev/FilesystemPlugin/ArchiveDestination.h"

#include <utility>

#include "mev/FilesystemPlugin/FilesystemOperationExecutor.h"
#include "mev/platform/foundation/UUID.h"

namespace mev {

std::expected<ArchiveDestination, FilesystemError> ArchiveDestination::open(
    const platform::FileManager& files, const platform::URL& to, const std::string& suffix,
    MEVFileMethod method) {
  const platform::URL parent = to.deletingLastPathComponent();
  auto failure = [&](const platform::AnyError& error) {
    return std::unexpected(
        FilesystemOperationExecutor::mapError(error, to.absoluteString(), method));
  };
  if (!files.fileExists(parent)) {
    if (auto made = files.createDirectory(parent, true); !made) return failure(made.error());
  }
  auto tree = files.openItemTree(parent);
  if (!tree) return failure(tree.error());
  std::string name = to.lastPathComponent();
  // The random part, eight characters of a UUID, makes it unlikely that two runs for the same
  // target share a temporary item.
  std::string temporary =
      "." + name + "." + suffix + "-" + platform::randomUUIDString().substr(0, 8);
  return ArchiveDestination(std::move(*tree), std::move(name), std::move(temporary));
}

std::expected<void, FilesystemError> ArchiveDestination::place(bool replacing,
                                                               MEVFileMethod method) {
  auto failure = [&](const platform::AnyError& error) {
    return std::unexpected(
        FilesystemOperationExecutor::mapError(error, tree_.path() + "/" + name_, method));
  };
  if (auto placed = tree_.renameNew(temporary_, name_); placed) return {};
  // Looking the name up tells a taken name from another cause of the failed rename.
  const bool standing = tree_.item(name_).has_value();
  if (!standing) return failure(tree_.renameNew(temporary_, name_).error());
  if (!replacing) return std::unexpected(FilesystemError::destinationExists());
  // The new item takes the old one's place at once; the old one, now under the temporary name,
  // goes only after.
  if (auto exchanged = tree_.exchange(temporary_, name_); !exchanged) {
    return failure(exchanged.error());
  }
  discard();
  return {};
}

// The result is dropped, so place() reports success even when the replaced item could not be
// removed.
void ArchiveDestination::discard() {
  (void)tree_.removeAll(temporary_);
}

}  // namespace mev
