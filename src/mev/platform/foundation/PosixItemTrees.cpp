// The file manager's trees: a directory opened once through the containment primitive.

#include <fcntl.h>

#include "mev/platform/foundation/FileLocation.h"
#include "mev/platform/foundation/PosixFileManager.h"

namespace mev::platform {

Result<ItemTree> PosixFileManager::openItemTree(const URL& directory) const {
  auto location = FileLocation::of(directory, FinalLink::follow);
  if (!location) return fail(location.error());
  auto fd = location->open(O_PATH | O_DIRECTORY, 0, "opened");
  if (!fd) return fail(fd.error());
  return ItemTree(std::make_shared<const FileDescriptor>(std::move(*fd)), location->path());
}

}  // namespace mev::platform
