#include "mev/platform/net/UploadBody.h"

#include <sys/stat.h>

#include <cerrno>

namespace mev::platform::net {

Result<UploadBody> UploadBody::over(std::string head, FileDescriptor file, std::string filePath,
                                    std::string tail) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail(Error::fromErrno(errno, "opened", filePath));
  if (S_ISDIR(status.st_mode)) return fail(Error::fromErrno(EISDIR, "opened", filePath));
  std::int64_t length = S_ISREG(status.st_mode) ? status.st_size : 0;
  return UploadBody{std::move(head), std::move(file), std::move(filePath), length, std::move(tail)};
}

}  // namespace mev::platform::net
