#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/OpenedFile.h"

namespace mev::platform::net {

class ByteRangeTarget;
class HTTPURLResponse;

/// What a download task does beyond writing its body to a fresh temporary file.
///
/// `openResumableBody`: opens the file that a success response's body goes to instead (through
/// the owner's file manager, `FileManager::openUnsharedFile`), asked once the success status has
/// come; the file is kept whatever the task's end (its owner removes it). A 206 answer is
/// appended after the bytes already in it; any other success status replaces them. The body of a
/// status outside 200 to 299 still goes to a fresh temporary file, and the resumable file is left
/// as it was (not even opened). An opening that fails ends the task with `cannotCreateFile`.
///
/// `checkAppend`: asked before the first byte of a 206 answer is appended, with the answer and the
/// bytes the resumable file holds; an error ends the task with it, the file left as it was.
///
/// `digest`: the digest of the success response's body is computed while it arrives and offered
/// as `URLSessionDownloadTask::bodyDigest()` when the body is complete; after a 206 into the
/// resumable file, it is the digest of the whole file (the bytes already there are read once, a
/// cancel of the task stopping that read within a block).
///
/// `rangeTarget`: asked once a success answer's header fields have come; a target it gives takes
/// the body at its offsets instead of any file (no digest), and the task succeeds as soon as the
/// target is filled, even while the body goes on (its end may be lowered meanwhile). Null: the
/// body goes where it would without. An error ends the task with it.
///
///   DownloadTaskOptions{[fm, url] { return fm->openUnsharedFile(url); },
///                       Digest::Algorithm::sha256}
///
/// Thread rules: a value type.
struct DownloadTaskOptions {
  std::function<Result<OpenedFile>()> openResumableBody;
  std::optional<Digest::Algorithm> digest;
  std::function<std::optional<AnyError>(const HTTPURLResponse& answer, std::int64_t kept)>
      checkAppend;
  std::function<Result<std::shared_ptr<ByteRangeTarget>>(const HTTPURLResponse& answer)>
      rangeTarget;
};

}  // namespace mev::platform::net
