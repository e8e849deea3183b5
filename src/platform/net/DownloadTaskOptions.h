#pragma once

#include <optional>
#include <string>

#include "mev/foundation/Digest.h"

namespace mev::platform::net {

/// What a download task does beyond writing its body to a fresh temporary file.
///
/// `resumableBodyPath`: the file that a success response's body goes to instead, kept whatever
/// the task's end (its owner removes it). A 206 answer is appended after the bytes already in it;
/// any other success status replaces them. The body of a status outside 200 to 299 still goes to
/// a fresh temporary file, and the resumable file is left as it was.
///
/// `digest`: the digest of the success response's body is computed while it arrives and offered
/// as `URLSessionDownloadTask::bodyDigest()` when the body is complete; after a 206 into the
/// resumable file, it is the digest of the whole file (the bytes already there are read once).
///
///   DownloadTaskOptions{"/C/tmp/MEVPartial_ab.data", Digest::Algorithm::sha256}
///
/// Thread rules: a value type.
struct DownloadTaskOptions {
  std::optional<std::string> resumableBodyPath;
  std::optional<Digest::Algorithm> digest;
};

}  // namespace mev::platform::net
