#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "mev/platform/foundation/Data.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileAccessMode.h"
#include "mev/platform/foundation/URL.h"

namespace mev::platform {

/// An open file descriptor with the operations the readers and the appender use. Closed by
/// `close` or by destruction, whichever comes first; failures are file-domain `Error`s. Reads and
/// writes loop over short transfers and interrupted calls. Descriptors are close-on-exec.
/// Thread rules: one thread at a time.
class FileHandle {
 public:
  /// Opens the file for reading (a confined URL through its sandbox directory). A directory opens
  /// too; its reads then fail ("Is a directory").
  static Result<std::unique_ptr<FileHandle>> forReadingFrom(const URL& url);
  /// Opens an existing file for writing (no truncation, no creation).
  static Result<std::unique_ptr<FileHandle>> forWritingTo(const URL& url);
  /// Opens a file in one of the long-lived handle modes (created with mode 0666 less the umask
  /// where the mode creates). A directory fails with EISDIR in every mode; a FIFO does not block
  /// the opening.
  static Result<std::unique_ptr<FileHandle>> forAccess(const URL& url, FileAccessMode mode);

  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  Result<void> seek(std::uint64_t offset);
  /// Reads up to `count` bytes, fewer only at the end of the file; absent at the end of file (and
  /// for a count of 0).
  Result<std::optional<Data>> read(std::uint64_t count);
  /// Reads into `buffer` (resized to what was read, its storage reused from call to call, so that
  /// chunked reads allocate once); false at the end of file. A count far beyond the file's size
  /// allocates only what the file holds.
  Result<bool> readInto(Data& buffer, std::uint64_t count);
  /// Everything from the position to the end (empty at the end).
  Result<Data> readToEnd();
  Result<std::uint64_t> seekToEnd();
  Result<void> write(Bytes bytes);

  // --- Positioned access, for long-lived handles ----------------------------------------------
  /// Reads up to `count` bytes at `position` without moving the handle's position (pread), or at
  /// the position and past what was read when `position` is absent. `buffer` is resized to what
  /// was read: empty at the end of the file.
  Result<void> readAt(Data& buffer, std::uint64_t count, std::optional<std::uint64_t> position);
  /// Writes all bytes at `position` without moving the handle's position (pwrite), or at the
  /// position (the end, for a handle in append mode) when `position` is absent.
  Result<void> writeAt(Bytes bytes, std::optional<std::uint64_t> position);
  /// The handle's current position.
  Result<std::uint64_t> position() const;
  /// The number of names (hard links) the opened file has.
  Result<std::uint64_t> linkCount() const;
  /// Cuts or extends the file to `size` bytes; the position stays.
  Result<void> truncate(std::uint64_t size);
  /// Flushes the file's data and metadata to the disk (fsync).
  Result<void> synchronize();
  /// Closes the descriptor; closing again does nothing.
  Result<void> close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  static Result<std::unique_ptr<FileHandle>> opening(const URL& url, int flags, bool writing);
  /// Reads up to `count` bytes into `buffer` (resized to what was read), at `position` or at the
  /// handle's position (moving it).
  Result<void> fill(Data& buffer, std::uint64_t count, std::optional<std::uint64_t> position);
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace mev::platform
