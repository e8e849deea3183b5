/*
 * Ties an open directory descriptor to a stream that closes it, and classifies entries.
 */
#include "mev/platform/foundation/DirectoryStream.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace mev::platform {

Result<DirectoryStream> DirectoryStream::over(FileDescriptor directory, std::string_view operation,
                                              const std::string& path, bool writing) {
  DIR* dir = ::fdopendir(directory.get());
  if (dir == nullptr) return failFromErrno(operation, path, writing);
  // The stream's closedir also closes the descriptor, so ownership must leave `directory` here.
  directory.release();
  return DirectoryStream(dir);
}

DirectoryStream::~DirectoryStream() {
  // Null once moved from.
  if (dir_ != nullptr) ::closedir(dir_);
}

bool DirectoryStream::isDirectoryEntry(int directory, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  // A link to a directory gives false, as does a failed lookup.
  return ::fstatat(directory, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace mev::platform
