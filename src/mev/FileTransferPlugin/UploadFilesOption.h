#pragma once

#include <expected>
#include <vector>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FileTransferPlugin/FileTransferError.h"
#include "mev/MEVFileTransferLib/MEVFLTRHttpOptions.h"
#include "mev/MEVFileTransferLib/MEVFLTRUploadPart.h"

namespace mev {

/// The "files" of an upload of several files in one multipart body, in place of "path":
///
///   {files: [{path: "file:///C/Documents/a.txt"},
///            {path: "file:///C/Documents/b.png", name: "photo", fileName: "me.png",
///             mimeType: "image/png"}]}
///     => a.txt under "file" with its own name and the type of its extension, then b.png
///
/// Checked before anything is sent; each refusal is number 4 with a message naming the fault:
///
///   both "path" and "files", or "files" not a non-empty array      => 4
///   an entry not an object, its "path" not a string that parses as a URL, or "name",
///   "fileName" or "mimeType" not a string                           => 4 "The entry files[1] ..."
///   files with "chunkedMode", a caller's "Content-Type" or a method other than POST and PUT
///   (any case), which would send no multipart body                  => 4
///
/// A null "files" (or member) counts as absent.
/// Thread rules: stateless.
class UploadFilesOption {
 public:
  /// True when the call gives "files".
  [[nodiscard]] static bool given(const PluginCall& call);
  /// The checked files, in the order given; the call must give "files".
  [[nodiscard]] static std::expected<std::vector<MEVFLTRUploadPart>, FileTransferError> read(
      const PluginCall& call);
  /// Refuses files in an upload that the other options would not send as a multipart body.
  [[nodiscard]] static std::expected<void, FileTransferError> checkMultipart(
      const PluginCall& call, const MEVFLTRHttpOptions& httpOptions);
};

}  // namespace mev
