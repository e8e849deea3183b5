/*
 * Tells items apart by the device and inode that fstat reports for an open descriptor, and climbs
 * from a directory through its parents comparing these pairs, so the spelling of a path plays no
 * part.
 */
#include "mev/platform/foundation/ItemIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "mev/platform/foundation/FileDescriptor.h"

namespace mev::platform {

std::optional<ItemIdentity> ItemIdentity::of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return ItemIdentity{st.st_dev, st.st_ino};
}

bool ItemIdentity::isWithin(int directory, const ItemIdentity& ancestor) {
  FileDescriptor current;
  int at = directory;
  std::optional<ItemIdentity> here = of(at);
  while (here) {
    if (*here == ancestor) return true;
    FileDescriptor parent(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return false;
    std::optional<ItemIdentity> above = of(parent.get());
    if (!above || *above == *here) return false;  // the root is its own parent
    // The move closes the directory just climbed from, which openat no longer needs; the caller's
    // own `directory` is never owned or closed here.
    current = std::move(parent);
    at = current.get();
    here = above;
  }
  return false;
}

}  // namespace mev::platform
