/*
 * Presents a path that leaves its sandbox directory as a file-domain permission error, its message
 * built from both stored paths.
 */
#include "mev/platform/foundation/ContainmentError.h"

namespace mev::platform {

std::string ContainmentError::domain() const {
  return std::string(fileErrorDomain);
}

std::int64_t ContainmentError::code() const {
  return static_cast<std::int64_t>(FileErrorCode::writeNoPermission);
}

std::string ContainmentError::localizedDescription() const {
  return "Resolved path '" + path_ + "' is outside of directory '" + directory_ + "'.";
}

bool ContainmentError::equals(const ErrorBase& other) const {
  // The pointer cast gives null for another error type, which then compares unequal instead of
  // throwing.
  const auto* e = dynamic_cast<const ContainmentError*>(&other);
  return e != nullptr && e->path_ == path_ && e->directory_ == directory_;
}

}  // namespace mev::platform
