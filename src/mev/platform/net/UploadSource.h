#pragma once

#include <cstddef>
#include <cstdint>

#include "mev/platform/foundation/Error.h"

namespace mev::platform::net {

/// Where an upload task's body comes from, read straight into libcurl's buffer: an opened file
/// (`FileUploadSource`), a body of three pieces (`PartsUploadSource`) or the delegate's stream
/// (`StreamUploadSource`). None of them opens anything: each is handed what it reads.
///
///   source->rewind();                      // from the first byte, for each hop that sends it
///   source->length()                       => the bytes to send, -1 when unknown (chunked)
///   source->read(buffer, 16384)            => bytes read, 0 at the end, or the failure
///
/// Thread rules: one thread at a time (the transfer loop's).
class UploadSource {
 public:
  virtual ~UploadSource() = default;

  /// Goes back to the first byte (a redirect that keeps the body sends it whole again); fails
  /// when the body cannot be sent at all.
  virtual Result<void> rewind() = 0;
  /// The body's length in bytes from its first byte, or -1 when it is not known.
  virtual std::int64_t length() const = 0;
  /// Up to `size` next bytes of the body into `bytes`: the count read, 0 at its end.
  virtual Result<std::size_t> read(std::uint8_t* bytes, std::size_t size) = 0;
};

}  // namespace mev::platform::net
