/*
 * Deletes a directory entry together with what lies below it, depth first. The entry's own type
 * decides whether it is unlinked at once or handed to the recursive walk, which empties a
 * directory before removing it. System calls here take a parent descriptor and a name; the path
 * strings grow alongside for the error messages.
 */
#include "mev/platform/foundation/TreeRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mev/platform/foundation/DirectoryStream.h"
#include "mev/platform/foundation/FileDescriptor.h"

namespace mev::platform {

namespace {

std::string pathBelow(const std::string& directory, const char* name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

Result<void> TreeRemoval::removeEntry(int parent, const std::string& name,
                                      const std::string& path) {
  struct stat st {};
  // A link to a directory must show up as a link here, or it would go to removeTree, where
  // O_NOFOLLOW makes the open fail.
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failFromErrno("removed", path, true);
  }
  if (S_ISDIR(st.st_mode)) return removeTree(parent, name, path);
  if (::unlinkat(parent, name.c_str(), 0) != 0) return failFromErrno("removed", path, true);
  return {};
}

Result<void> TreeRemoval::removeTree(int parent, const std::string& name, const std::string& path) {
  FileDescriptor fd(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return failFromErrno("removed", path, true);
  const int level = fd.get();
  {
    // The stream takes over the descriptor it is given, so it gets a duplicate; `level` stays open
    // for the calls on the children.
    FileDescriptor listing(::dup(level));
    if (!listing.valid()) return failFromErrno("removed", path, true);
    auto stream = DirectoryStream::over(std::move(listing), "removed", path, true);
    if (!stream) return fail(stream.error());
    auto removedAll = stream->forEachEntry(
        "removed", path, true, [&](const char* child, bool isDirectory) -> Result<void> {
          std::string childPath = pathBelow(path, child);
          if (isDirectory) return removeTree(level, child, childPath);
          if (::unlinkat(level, child, 0) != 0) return failFromErrno("removed", childPath, true);
          return {};
        });
    if (!removedAll) return removedAll;
  }
  // AT_REMOVEDIR succeeds only on an empty directory, so this has to follow the walk.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
    return failFromErrno("removed", path, true);
  }
  return {};
}

}  // namespace mev::platform
