#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Data.h"
#include "Error.h"
#include "URL.h"

namespace mev::platform {

/// An open file descriptor with the operations the readers and the appender use. Closed by
/// `close` or by destruction, whichever comes first; failures are file-domain `Error`s.
/// Thread rules: one thread at a time.
class FileHandle {
 public:
  static Result<std::unique_ptr<FileHandle>> forReadingFrom(const URL& url);
  /// Opens an existing file for writing (no truncation, no creation).
  static Result<std::unique_ptr<FileHandle>> forWritingTo(const URL& url);

  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  Result<void> seek(std::uint64_t offset);
  /// Reads up to `count` bytes, fewer only at the end of the file; absent at the end of file.
  Result<std::optional<Data>> read(std::uint64_t count);
  /// Reads into `buffer` (resized to what was read); false at the end of file.
  Result<bool> readInto(Data& buffer, std::uint64_t count);
  /// Everything from the position to the end (empty at the end).
  Result<Data> readToEnd();
  Result<std::uint64_t> seekToEnd();
  Result<void> write(Bytes bytes);
  Result<void> close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace mev::platform
