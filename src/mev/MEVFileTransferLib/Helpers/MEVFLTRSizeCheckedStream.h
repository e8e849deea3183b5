#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mev/platform/net/InputStream.h"

namespace mev {

/// The body stream of a streamed upload whose Content-Length was fixed when it was prepared: the
/// file's bytes, never more than announced, and a failure instead of a body of another length.
///
///   MEVFLTRSizeCheckedStream s(fileManager->openForReading(url), url.path(), 4096);  s.open();
///   s.read(buf, 8192)  => 4096, or -1 when the file has grown past or shrunk below 4096 bytes
///                        (`streamError`: "The file 'live.bin' changed size while it was sent.")
///
/// The check on growth is made with the announced length's last bytes, before they are handed
/// over, so that a server never receives a complete body of a file that changed.
/// Thread rules: one thread at a time.
class MEVFLTRSizeCheckedStream final : public platform::net::InputStream {
 public:
  /// Over the opened file (or its opening's failure); `path` names it in errors.
  MEVFLTRSizeCheckedStream(platform::Result<platform::FileDescriptor> file, std::string path,
                           std::int64_t announcedLength);

  std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override;
  std::optional<platform::AnyError> streamError() const override;

 private:
  std::int64_t failSizeChanged();

  const std::string path_;
  const std::int64_t announced_;
  std::int64_t delivered_ = 0;
  std::optional<platform::AnyError> error_;
};

}  // namespace mev
