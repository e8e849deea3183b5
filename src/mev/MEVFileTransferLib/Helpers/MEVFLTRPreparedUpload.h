#pragma once

#include <optional>

#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/URLRequest.h"
#include "mev/platform/net/UploadBody.h"

namespace mev {

/// What an upload sends: the request and the file whose content is the body, or the pieces of a
/// multipart body.
struct MEVFLTRPreparedUpload {
  platform::net::URLRequest request;
  /// The caller's file, or a temporary multipart body file.
  platform::URL uploadSource;
  /// True when `uploadSource` is a temporary body file of the library's own, to be deleted once
  /// the upload task has ended.
  bool isTemporaryBody = false;
  /// A multipart body sent from the caller's file without a body file: head, file, tail.
  std::optional<platform::net::UploadBody> multipartBody;
};

}  // namespace mev
