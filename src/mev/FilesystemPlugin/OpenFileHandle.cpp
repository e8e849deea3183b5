/*
 * Closes an opened file, syncing it first if written; a sync failure outranks the close's own
 * failure.
 */
#include "mev/FilesystemPlugin/OpenFileHandle.h"

namespace mev {

platform::Result<void> OpenFileHandle::close() {
  if (!file_->isOpen()) return {};
  platform::Result<void> synchronized;
  if (written_) synchronized = file_->synchronize();
  auto closed = file_->close();
  if (!synchronized) return synchronized;
  return closed;
}

}  // namespace mev
