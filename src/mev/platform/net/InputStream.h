#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/OpenedFile.h"

namespace mev::platform::net {

/// A stream of bytes read from a file that the file manager has opened, for streamed uploads:
/// open, read into a buffer, close.
///
///   InputStream s(fileManager->openForReading(url), url.path());  s.open();
///   s.read(buf, 4096) => bytes read; 0 at the end; -1 on failure (see `streamError`)
///
/// The stream never opens anything itself: it is handed the opened file, or the failure of that
/// opening, which `open` reports. Every operation is virtual so that a test double can stand in
/// for the file.
/// Thread rules: one thread at a time.
class InputStream {
 public:
  /// A stream over `file` (or its opening's failure); `path` names it in errors.
  InputStream(Result<FileDescriptor> file, std::string path);
  virtual ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  /// Makes the stream readable; the opening's failure is kept in `streamError` and makes `read`
  /// answer -1.
  virtual void open();
  /// Reads up to `maxLength` bytes into `buffer`: the count read, 0 at the end, -1 on failure.
  virtual std::int64_t read(std::uint8_t* buffer, std::size_t maxLength);
  virtual void close();
  /// The failure met by `open` or `read`, if any.
  virtual std::optional<AnyError> streamError() const { return error_; }

 private:
  Result<FileDescriptor> file_;
  std::string path_;
  bool opened_ = false;
  std::optional<AnyError> error_;
};

}  // namespace mev::platform::net
