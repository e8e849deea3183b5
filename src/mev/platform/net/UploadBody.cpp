/*
 * Builds upload parts from files that are already open, measuring each through its descriptor;
 * `over` wraps a single part and the tail into a whole body and passes on the part's error.
 */
#include "mev/platform/net/UploadBody.h"

#include <sys/stat.h>

#include <cerrno>

namespace mev::platform::net {

Result<UploadBody::Part> UploadBody::part(std::string head, FileDescriptor file,
                                          std::string filePath) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail(Error::fromErrno(errno, "opened", filePath));
  if (S_ISDIR(status.st_mode)) return fail(Error::fromErrno(EISDIR, "opened", filePath));
  // Only a regular file's size is used; a pipe or device counts as 0 bytes, so `length()` covers
  // just its head.
  std::int64_t length = S_ISREG(status.st_mode) ? status.st_size : 0;
  return Part{std::move(head), std::move(file), std::move(filePath), length};
}

Result<UploadBody> UploadBody::over(std::string head, FileDescriptor file, std::string filePath,
                                    std::string tail) {
  auto only = part(std::move(head), std::move(file), std::move(filePath));
  if (!only) return fail(only.error());
  UploadBody body;
  body.parts.push_back(std::move(*only));
  body.tail = std::move(tail);
  return body;
}

}  // namespace mev::platform::net
