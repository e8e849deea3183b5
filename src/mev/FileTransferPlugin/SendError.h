#pragma once

#include <optional>
#include <string>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/platform/foundation/Error.h"

namespace mev {

/// Rejects a file-transfer call for `error`, the one way every failure of such a call is
/// reported. A `FileTransferError` is sent as it is, a `MEVFLTRException` as its
/// `toFileTransferError()`, anything else as `genericError` with the failure as cause. `source`
/// and `target` are recorded in that error (replacing what it held); the call is rejected with
/// its message, its code text, no underlying error object and `errorInfo` as data.
///
///   sendError(call, MEVFLTRException::connectionError(), "http://h/f", "file:///C/f")
///     => reject("Failed to connect to server.", "ZT-PLUG-FLTR-0008", none,
///               {"code": "ZT-PLUG-FLTR-0008", "message": "Failed to connect to server."})
///
/// Thread rules: any thread (the call settles from any thread).
void sendError(PluginCall& call, const platform::AnyError& error, std::optional<std::string> source,
               std::optional<std::string> target);

}  // namespace mev
