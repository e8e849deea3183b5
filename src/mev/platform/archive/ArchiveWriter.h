#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mev/platform/archive/ArchiveEntry.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"

struct archive;

namespace mev::platform {

/// An archive written as a stream into an open file (libarchive): zip (deflated), or tar (pax)
/// plain or compressed with gzip or zstd. Entries are added in order; `finish` ends the archive.
///
///   auto writer = ArchiveWriter::open(out, ArchiveWriter::Format::tarZst);
///   (*writer)->add({"d", directory, 0755}, nullptr, {});
///   (*writer)->add({"d/a.txt", file, 0644, 5}, &in, onBlock);
///   (*writer)->finish();
///
/// Thread rules: use from one thread at a time.
class ArchiveWriter {
 public:
  enum class Format { zip, tar, tarGz, tarZst };

  static Result<std::unique_ptr<ArchiveWriter>> open(std::shared_ptr<const FileDescriptor> out,
                                                     Format format);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  /// Adds an entry; a file's data is read from `data` to its end (`entry.size` bytes announced),
  /// `onBlock(bytes)` after every block, which stops the writing when it answers false. True when
  /// the entry was added whole.
  Result<bool> add(const ArchiveEntry& entry, const FileDescriptor* data,
                   const std::function<bool(std::uint64_t bytes)>& onBlock);
  /// Ends the archive; the bytes written in all.
  Result<std::uint64_t> finish();

 private:
  ArchiveWriter(struct archive* handle, std::shared_ptr<const FileDescriptor> out)
      : archive_(handle), out_(std::move(out)) {}
  AnyError failure() const;

  struct archive* archive_;
  std::shared_ptr<const FileDescriptor> out_;
  // One block for every file's data, left uninitialised: a small file does not pay for it.
  std::unique_ptr<char[]> block_;
  bool finished_ = false;
};

}  // namespace mev::platform
