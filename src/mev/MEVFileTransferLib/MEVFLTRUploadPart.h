#pragma once

#include <optional>
#include <string>

#include "mev/platform/foundation/URL.h"

namespace mev {

/// One file of a multipart upload of several: its part carries the file's bytes under the form
/// field `name`, with `fileName` (else the file's last path component) and `mimeType` (else the
/// type derived from the file's extension, else "application/octet-stream").
struct MEVFLTRUploadPart {
  platform::URL fileURL;
  std::string name = "file";
  std::optional<std::string> fileName;
  std::optional<std::string> mimeType;
};

}  // namespace mev
