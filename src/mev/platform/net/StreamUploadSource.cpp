/*
 * Feeds an upload from an `InputStream` that is open for exactly this object's lifetime. `rewind`
 * does not move the stream; it reports an error, such as one from the constructor's `open`, which
 * has no result to return.
 */
#include "mev/platform/net/StreamUploadSource.h"

#include "mev/platform/net/URLError.h"

namespace mev::platform::net {

StreamUploadSource::StreamUploadSource(std::unique_ptr<InputStream> stream, std::int64_t length)
    : stream_(std::move(stream)), length_(length) {
  stream_->open();
}

StreamUploadSource::~StreamUploadSource() {
  stream_->close();
}

Result<void> StreamUploadSource::rewind() {
  if (auto error = stream_->streamError()) return fail(*error);
  return {};
}

Result<std::size_t> StreamUploadSource::read(std::uint8_t* bytes, std::size_t size) {
  std::int64_t count = stream_->read(bytes, size);
  if (count < 0) return fail(stream_->streamError().value_or(urlError(URLErrorCode::unknown)));
  return static_cast<std::size_t>(count);
}

}  // namespace mev::platform::net
