#include "SmallFileSystem.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace mev::testing {

SmallFileSystem::SmallFileSystem(std::string directory, std::size_t bytes)
    : directory_(std::move(directory)) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", directory_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    failure_ = "cannot mount a tmpfs on " + directory_ + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  if (!mounted_) return;
  // A host killed a moment ago may still hold a descriptor below the mount.
  if (::umount2(directory_.c_str(), 0) != 0 && errno == EBUSY) {
    (void)::umount2(directory_.c_str(), MNT_DETACH);
  }
}

}  // namespace mev::testing
