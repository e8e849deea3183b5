#pragma once

#include <string>

#include "mev/platform/foundation/OpenedFile.h"
#include "mev/platform/net/UploadSource.h"

namespace mev::platform::net {

/// An upload body that is the whole content of a file the file manager opened, sent from its
/// first byte on every hop; its length is the file's size when the hop starts.
///
///   FileUploadSource source(fileManager->openForReading(url), url.path());
///
/// A failed opening is kept and reported by `rewind`, so that a task fails with it once resumed,
/// as reading the file would.
class FileUploadSource final : public UploadSource {
 public:
  /// The opened file (or its opening's failure); `path` names it in errors.
  FileUploadSource(Result<FileDescriptor> file, std::string path);

  Result<void> rewind() override;
  std::int64_t length() const override { return length_; }
  Result<std::size_t> read(std::uint8_t* bytes, std::size_t size) override;

 private:
  Result<FileDescriptor> file_;
  std::string path_;
  std::int64_t length_ = -1;
};

}  // namespace mev::platform::net
