#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/OpenedFile.h"
#include "mev/platform/foundation/URL.h"

namespace mev::platform::net {

/// The file a download's body goes to: created by the file manager in its temporary directory (or
/// opened by it, for a resumable body), written as the body arrives through the descriptor it was
/// handed, removed by its owner through the file manager (or by the destructor as a last resort).
///
///   auto file = TemporaryDownloadFile::create(fileManager);   // "/C/tmp/MEVDownload_Ab12Cd.tmp"
///   file->append(bytes, n);     // written at once
///   file->isFlushDue()          // a progress step is due
///   file->flush()               => bytes written since the last step
///
/// Bytes are written straight from the caller's buffer (libcurl's receive buffer), with no
/// buffer of the file's own, so that many downloads at once cost no memory each beyond that. A
/// progress step is due when 1 MiB has been written since the last one or 50 ms have passed
/// with something written, so that slow bodies still move in steps the caller can report.
/// Thread rules: one thread at a time.
class TemporaryDownloadFile {
 public:
  static constexpr std::int64_t stepBytes = 1 << 20;
  static constexpr std::chrono::milliseconds flushInterval{50};

  /// Creates an empty file with the mode 0666 less the umask, as written files get; fails with
  /// `cannotCreateFile`.
  static Result<TemporaryDownloadFile> create(std::shared_ptr<const FileManager> fileManager);
  /// The resumable file the file manager opened (`opened`; its failure fails with
  /// `cannotCreateFile`), kept by `remove` and the destructor: `append` writes after the bytes
  /// already there; otherwise they are dropped. `totalBytes` counts the bytes appended from now
  /// on. `accept`, when given, is asked with the bytes kept before anything is changed; its error
  /// ends the opening. The kept bytes are not read here (their digest is the caller's, off the
  /// transfer thread: see `reader`).
  static Result<TemporaryDownloadFile> openResumable(
      Result<OpenedFile> opened, bool append,
      const std::function<std::optional<AnyError>(std::int64_t kept)>& accept = {});

  TemporaryDownloadFile(TemporaryDownloadFile&& other) noexcept;
  TemporaryDownloadFile& operator=(TemporaryDownloadFile&&) = delete;
  ~TemporaryDownloadFile();

  const URL& url() const { return url_; }
  /// Everything appended so far.
  std::int64_t totalBytes() const { return total_; }
  /// A descriptor of its own on the same file, for reading it from another thread; fails with
  /// `cannotWriteToFile`.
  Result<FileDescriptor> reader() const;

  /// Writes the bytes at the end of the file, or fails with `cannotWriteToFile`.
  Result<void> append(const std::uint8_t* bytes, std::size_t count);
  bool isFlushDue() const;
  /// Ends a progress step: the bytes written since the last one (0 when none).
  Result<std::int64_t> flush();
  /// Closes the file, which stays for its reader.
  Result<void> finishWriting();
  /// Drops everything written (the body of a redirect that is followed).
  Result<void> truncate();
  /// Closes and deletes the file; a resumable file is only closed, with what was written to it.
  void remove();

 private:
  TemporaryDownloadFile(OpenedFile file, std::shared_ptr<const FileManager> fileManager);

  int fd_;
  URL url_;
  // Removes the file; absent for a kept (resumable) file.
  std::shared_ptr<const FileManager> fileManager_;
  std::int64_t total_ = 0;
  std::int64_t stepped_ = 0;  // the total at the last progress step
  std::chrono::steady_clock::time_point lastFlush_;
};

}  // namespace mev::platform::net
