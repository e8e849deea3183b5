#pragma once

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/Error.h"

namespace mev {

/// Turns any failure met inside the library into a `MEVFLTRException`; never fails. The first rule
/// that applies wins:
///   a MEVFLTRException                                   => itself, unchanged
///   file-domain error, code 4 (no such file)             => fileDoesNotExist(cause: error)
///   platform URL error notConnectedToInternet / timedOut => connectionError(cause: error)
///   any other platform URL error                         => transferError(cause: error)
///   another error type of the URL-loading domain         => transferError(cause: error)
///   anything else (other file errors included)           => unknownError(cause: error)
MEVFLTRException mapErrorToMEVFLTRException(const platform::AnyError& error);

}  // namespace mev
