/*
 * Sorts an error into one of the library's exceptions, testing from the most specific kind to the
 * most general. The error goes along as the cause, except when it already is a MEVFLTRException,
 * which is returned as a copy.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRExceptionsMapper.h"

namespace mev {

namespace {

using platform::FileErrorCode;
using platform::URLErrorCode;

bool isPlatformError(const platform::AnyError& error, std::string_view domain) {
  return error.is<platform::Error>() && error.domain() == domain;
}

bool isConnectionFailure(std::int64_t code) {
  return code == static_cast<std::int64_t>(URLErrorCode::notConnectedToInternet) ||
         code == static_cast<std::int64_t>(URLErrorCode::timedOut);
}

}  // namespace

MEVFLTRException mapErrorToMEVFLTRException(const platform::AnyError& error) {
  if (const auto* exception = error.as<MEVFLTRException>()) return *exception;
  if (isPlatformError(error, platform::fileErrorDomain) &&
      error.code() == static_cast<std::int64_t>(FileErrorCode::noSuchFile)) {
    return MEVFLTRException::fileDoesNotExist(error);
  }
  if (isPlatformError(error, platform::urlErrorDomain)) {
    return isConnectionFailure(error.code()) ? MEVFLTRException::connectionError(error)
                                             : MEVFLTRException::transferError(error);
  }
  // Reached only by errors of another type that carry the URL domain; their codes are not read, so
  // none of them becomes a connectionError.
  if (error.domain() == platform::urlErrorDomain) return MEVFLTRException::transferError(error);
  return MEVFLTRException::unknownError(error);
}

}  // namespace mev
