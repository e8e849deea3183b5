#pragma once

#include <cstdint>
#include <string>

#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/net/UploadSource.h"

namespace mev::platform::net {

/// An upload body that is `length` bytes of an opened file from byte `offset` on, read at offsets
/// from its descriptor, so that a piece of a large file goes out without the rest being touched.
///
///   FileRangeUploadSource source(std::move(fd), "/C/Documents/a.bin", 4096, 1024);
///   source.length()  => 1024: bytes 4096 to 5119 of the file
///
/// A file that ends before `offset + length` fails the task with the file-domain error
/// `readUnknown` ("The file 'a.bin' changed size while it was sent."): a server never receives a
/// piece of the announced length with other bytes in it.
///
/// Thread rules: one thread at a time (the transfer loop's).
class FileRangeUploadSource final : public UploadSource {
 public:
  /// `path` names the file in errors.
  FileRangeUploadSource(Result<FileDescriptor> file, std::string path, std::int64_t offset,
                        std::int64_t length);

  Result<void> rewind() override;
  std::int64_t length() const override { return length_; }
  Result<std::size_t> read(std::uint8_t* bytes, std::size_t size) override;

 private:
  Result<FileDescriptor> file_;
  std::string path_;
  const std::int64_t offset_;
  const std::int64_t length_;
  std::int64_t sent_ = 0;
};

}  // namespace mev::platform::net
