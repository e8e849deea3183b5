#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mev/foundation/Error.h"

namespace mev::platform::net {

/// A stream of bytes read from a file, for streamed uploads: open, read into a buffer, close.
///
///   InputStream s("/C/Documents/a.txt");  s.open();
///   s.read(buf, 4096) => bytes read; 0 at the end; -1 on failure (see `streamError`)
///
/// Every operation is virtual so that a test double can stand in for the file.
/// Thread rules: one thread at a time.
class InputStream {
 public:
  /// A stream over the file at `path` (decoded file-system path); nothing is opened yet.
  explicit InputStream(std::string path);
  virtual ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  /// Opens the file; a failure is kept in `streamError` and makes `read` answer -1.
  virtual void open();
  /// Reads up to `maxLength` bytes into `buffer`: the count read, 0 at the end, -1 on failure.
  virtual std::int64_t read(std::uint8_t* buffer, std::size_t maxLength);
  virtual void close();
  /// The failure met by `open` or `read`, if any.
  virtual std::optional<AnyError> streamError() const { return error_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::optional<AnyError> error_;
};

}  // namespace mev::platform::net
