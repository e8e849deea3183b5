#pragma once

#include <expected>
#include <optional>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FileTransferPlugin/FileTransferError.h"
#include "mev/MEVFileTransferLib/MEVFLTRTusOptions.h"

namespace mev {

/// The options of an upload to a tus server ("protocol": "tus"), checked before anything is
/// sent. Without "protocol" (or with null) the upload is none, and nothing else here is read; a
/// value of the wrong kind is number 4 with a message naming it:
///
///   {protocol: "tus", chunkSize: 1048576, metadata: {album: "2024"}, resume: true}
///     => chunks of 1 MiB, metadata album, the upload's URL kept
///   {protocol: "ftp"}                   => 4 "The option 'protocol' must be \"tus\"."
///   {protocol: "tus", chunkSize: 0}     => 4 "The option 'chunkSize' must be a positive integer."
///   {protocol: "tus", metadata: {"a b": "1"}} => 4 "The option 'metadata' must be an object of
///                                             strings whose keys hold no blank or comma."
///
/// Thread rules: stateless.
class TusUploadOptions {
 public:
  /// The tus options of an "uploadFile" call; absent when it is not a tus upload.
  [[nodiscard]] static std::expected<std::optional<MEVFLTRTusOptions>, FileTransferError> read(
      const PluginCall& call);
};

}  // namespace mev
