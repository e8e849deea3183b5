/*
 * Reduces whatever ended a file-transfer call to one FileTransferError, trying the specific types
 * before the generic wrapper, and rejects the call with it.
 */
#include "mev/FileTransferPlugin/SendError.h"

#include "mev/FileTransferPlugin/FileTransferError.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"

namespace mev {

namespace {

FileTransferError takeError(const platform::AnyError& error) {
  if (const auto* own = error.as<FileTransferError>()) return *own;
  if (const auto* exception = error.as<MEVFLTRException>()) return toFileTransferError(*exception);
  return FileTransferError::genericError(error);
}

}  // namespace

void sendError(PluginCall& call, const platform::AnyError& error, std::optional<std::string> source,
               std::optional<std::string> target) {
  // This is a copy, so recording the source and target leaves the caller's error as it was.
  FileTransferError taken = takeError(error);
  taken.setSource(std::move(source));
  taken.setTarget(std::move(target));
  call.reject(taken.message(), taken.codeText(), std::nullopt, taken.errorInfo());
}

}  // namespace mev
