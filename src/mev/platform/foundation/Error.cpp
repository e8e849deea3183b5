/*
 * Builds the platform's error values from errno or from explicit codes. `failFromErrno` serves
 * failed system calls: it reads errno and passes it through the two `fromErrno` overloads, which
 * word the description, choose the code and end in `file`. The whole path is stored beside a
 * description that shows just its last component.
 */
#include "mev/platform/foundation/Error.h"

#include <cerrno>
#include <cstring>

namespace mev::platform {

namespace {

/// The name shown in a description: the last component of the path, a trailing "/" ignored.
///   "/C/d/a.txt" => "a.txt";  "/C/d/" => "d";  "/" => "/"
std::string_view displayName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above leaves a lone slash as it is, and the search below would turn it into an empty
  // name.
  if (path == "/") return path;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// ENOSPC and EDQUOT give `writeOutOfSpace` even when `writing` is false. For EACCES, EPERM and
// unlisted values the flag picks the read or write code, so EISDIR becomes 256 or 512.
FileErrorCode codeForErrno(int errnum, bool writing) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return FileErrorCode::noSuchFile;
    case EACCES:
    case EPERM:
      return writing ? FileErrorCode::writeNoPermission : FileErrorCode::readNoPermission;
    case EEXIST:
      return FileErrorCode::fileExists;
    case ENOSPC:
    case EDQUOT:
      return FileErrorCode::writeOutOfSpace;
    default:
      return writing ? FileErrorCode::writeUnknown : FileErrorCode::readUnknown;
  }
}

// The result is a string of its own, since the message may sit in the local buffer, which ends
// with the call.
std::string describeErrno(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not live in `buffer`.
  return strerror_r(errnum, buffer, sizeof buffer);
}

}  // namespace

Error::Error(std::string domain, std::int64_t code, std::string description, std::string path)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      path_(std::move(path)) {}

Error Error::fromErrno(int errnum, std::string_view operation, std::string_view path,
                       bool writing) {
  return fromErrno(errnum, operation, path, writing, describeErrno(errnum));
}

Error Error::fromErrno(int errnum, std::string_view operation, std::string_view path, bool writing,
                       std::string_view reason) {
  // An empty path leaves empty quotes: the operation "watched" gives "The file '' couldn't be
  // watched: " and then the reason.
  std::string description = "The file '";
  description += displayName(path);
  description += "' couldn't be ";
  description += operation;
  description += ": ";
  description += reason;
  return file(codeForErrno(errnum, writing), std::move(description), std::string(path));
}

Error Error::file(FileErrorCode code, std::string description, std::string path) {
  return Error(std::string(fileErrorDomain), static_cast<std::int64_t>(code),
               std::move(description), std::move(path));
}

Error Error::url(URLErrorCode code, std::string description) {
  return Error(std::string(urlErrorDomain), static_cast<std::int64_t>(code),
               std::move(description));
}

bool Error::equals(const ErrorBase& other) const {
  // `Error` is final, so the cast succeeds for exactly this type; an error of another type gives
  // null and compares unequal.
  const auto* error = dynamic_cast<const Error*>(&other);
  return error != nullptr && error->domain_ == domain_ && error->code_ == code_ &&
         error->description_ == description_ && error->path_ == path_;
}

std::unexpected<AnyError> failFromErrno(std::string_view operation, std::string_view path,
                                        bool writing) {
  // errno is read as an argument, before any string is built, because allocation or strerror_r
  // could change it.
  return fail(Error::fromErrno(errno, operation, path, writing));
}

std::string genericLocalizedDescription(std::string_view typeName, std::int64_t code) {
  std::string description = "The operation couldn't be completed. (";
  description += typeName;
  description += " error ";
  description += std::to_string(code);
  description += ".)";
  return description;
}

}  // namespace mev::platform
