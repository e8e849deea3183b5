#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "mev/platform/archive/ArchiveEntry.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"

struct archive;

namespace mev::platform {

/// An archive read as a stream from an open file (libarchive): zip, or tar (ustar, pax, GNU)
/// plain or compressed with gzip, xz or zstd, the format found from the content. Entries come in
/// the archive's order; each entry's data may be copied into a file or skipped.
///
///   auto reader = ArchiveReader::open(file);
///   while (auto entry = (*reader)->next(); entry && *entry) { ... (*reader)->skipData(); }
///
/// Failures (a damaged archive, data that does not inflate) are file-domain errors carrying the
/// library's message. The file is read from its start whatever its position; several readers
/// may read one file one after another. Thread rules: use from one thread at a time.
class ArchiveReader {
 public:
  static Result<std::unique_ptr<ArchiveReader>> open(std::shared_ptr<const FileDescriptor> file);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  /// The archive file's size in bytes.
  std::uint64_t fileSize() const { return fileSize_; }
  /// The next entry's header; absent after the last.
  Result<std::optional<ArchiveEntry>> next();
  Result<void> skipData();
  /// Writes the entry's data into `out` at the offsets the archive gives (holes stay holes), and
  /// gives the file the entry's modification time;
  /// `onBlock(bytes)` after every block, which stops the copy when it answers false. True when
  /// the data was copied whole.
  Result<bool> copyData(const FileDescriptor& out,
                        const std::function<bool(std::uint64_t bytes)>& onBlock);

 private:
  ArchiveReader(struct archive* handle, std::shared_ptr<const FileDescriptor> file)
      : archive_(handle), file_(std::move(file)) {}
  AnyError failure() const;

  struct archive* archive_;
  std::shared_ptr<const FileDescriptor> file_;
  std::uint64_t fileSize_ = 0;
  ArchiveEntry current_;
};

}  // namespace mev::platform
