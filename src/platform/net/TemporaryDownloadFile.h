#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "mev/foundation/Data.h"
#include "mev/foundation/Digest.h"
#include "mev/foundation/Error.h"

namespace mev::platform::net {

/// The file a download's body goes to: created in a given directory, written in large buffered
/// writes, removed by its owner (or by the destructor as a last resort).
///
///   auto file = TemporaryDownloadFile::create("/C/tmp");   // "/C/tmp/MEVDownload_Ab12Cd.tmp"
///   file->append(bytes);        // buffered; true when the buffer is due for a flush
///   file->flush()               => bytes written by this flush
///
/// A flush is due when 1 MiB is buffered or 50 ms have passed since the last one, so that slow
/// bodies still move in steps the caller can report.
/// Thread rules: one thread at a time.
class TemporaryDownloadFile {
 public:
  static constexpr std::size_t bufferCapacity = 1 << 20;
  static constexpr std::chrono::milliseconds flushInterval{50};

  /// Creates an empty file with the mode 0666 less the umask, as written files get; fails with
  /// `cannotCreateFile`.
  static Result<TemporaryDownloadFile> create(const std::string& directory);
  /// The resumable file at `path` (created when missing), kept by `remove` and the destructor:
  /// `append` writes after the bytes already there, which are first added to `digest` when one
  /// is given; otherwise they are dropped. `totalBytes` counts the bytes appended from now on.
  static Result<TemporaryDownloadFile> openResumable(const std::string& path, bool append,
                                                     Digest* digest);

  TemporaryDownloadFile(TemporaryDownloadFile&& other) noexcept;
  TemporaryDownloadFile& operator=(TemporaryDownloadFile&&) = delete;
  ~TemporaryDownloadFile();

  const std::string& path() const { return path_; }
  /// Everything appended so far, buffered or not.
  std::int64_t totalBytes() const { return total_; }
  bool hasBuffered() const { return !buffer_.empty(); }

  void append(const std::uint8_t* bytes, std::size_t count);
  bool isFlushDue() const;
  /// Writes the buffer out; the count written (0 when nothing was buffered), or
  /// `cannotWriteToFile`.
  Result<std::int64_t> flush();
  /// Writes out what is buffered and closes the file, which stays for its reader.
  Result<void> finishWriting();
  /// Drops everything written and buffered (the body of a redirect that is followed).
  Result<void> truncate();
  /// Closes and deletes the file; a resumable file is only closed, with what was written to it
  /// (the buffer is written out first, as far as it goes).
  void remove();

 private:
  TemporaryDownloadFile(int fd, std::string path, bool kept = false);

  int fd_;
  std::string path_;
  Data buffer_;
  std::int64_t total_ = 0;
  std::chrono::steady_clock::time_point lastFlush_;
  bool kept_ = false;
};

}  // namespace mev::platform::net
