#pragma once

#include <cstdint>
#include <memory>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/OpenedFile.h"
#include "mev/platform/foundation/URL.h"

namespace mev::platform::net {

/// A file that a file manager opened, given its full length at once (`fallocate`, so that no
/// range written later meets a full disk) and then written at offsets by its descriptor, from any
/// number of transfers at once.
///
///   auto file = PreallocatedFile::allocate(fileManager->openUnsharedFile(url), 1 << 20);
///   (*file)->writeAt(bytes, n, 4096);      // pwrite: no shared position
///
/// Bytes already in the file below `length` are kept (a resumed file); anything past it is cut.
/// Thread rules: `writeAt` from any thread, at once for different offsets.
class PreallocatedFile {
 public:
  /// Fails with `cannotCreateFile` when the opening failed, `cannotWriteToFile` when the space
  /// cannot be had.
  static Result<std::shared_ptr<PreallocatedFile>> allocate(Result<OpenedFile> opened,
                                                            std::int64_t length);

  explicit PreallocatedFile(OpenedFile file, std::int64_t length)
      : file_(std::move(file)), length_(length) {}

  const URL& url() const { return file_.url; }
  std::int64_t length() const { return length_; }
  /// Writes every byte at `offset`, or fails with `cannotWriteToFile`.
  Result<void> writeAt(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) const;

 private:
  const OpenedFile file_;
  const std::int64_t length_;
};

}  // namespace mev::platform::net
