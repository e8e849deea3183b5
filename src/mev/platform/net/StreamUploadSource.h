#pragma once

#include <memory>

#include "mev/platform/net/InputStream.h"
#include "mev/platform/net/UploadSource.h"

namespace mev::platform::net {

/// An upload body read from the stream the delegate gave for one hop (a streamed upload asks for
/// a new stream on every hop that sends a body); closed when the source goes.
class StreamUploadSource final : public UploadSource {
 public:
  /// Over `stream`, opened here; `length` is the request's Content-Length, or -1 (chunked).
  StreamUploadSource(std::unique_ptr<InputStream> stream, std::int64_t length);
  ~StreamUploadSource() override;

  /// The stream's opening failure, if any; a stream is never read twice.
  Result<void> rewind() override;
  std::int64_t length() const override { return length_; }
  /// The stream's failure is its own, or `unknown` when it gives none.
  Result<std::size_t> read(std::uint8_t* bytes, std::size_t size) override;

 private:
  std::unique_ptr<InputStream> stream_;
  std::int64_t length_;
};

}  // namespace mev::platform::net
