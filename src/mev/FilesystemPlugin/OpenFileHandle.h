#pragma once

#include <memory>
#include <string>

#include "mev/platform/exec/SerialQueue.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileAccessMode.h"
#include "mev/platform/foundation/FileHandle.h"

namespace mev {

/// One file opened by "open": the descriptor (a `platform::FileHandle`, never a path that is
/// opened again), the mode it was opened in, and the strand that runs its calls one at a time.
/// `urlText` names the file in error messages only.
///
/// Thread rules: `strand` from any thread; everything else only from jobs on the strand.
class OpenFileHandle {
 public:
  OpenFileHandle(std::unique_ptr<platform::FileHandle> file, platform::FileAccessMode mode,
                 std::string urlText, std::shared_ptr<platform::exec::SerialQueue> strand)
      : strand(std::move(strand)),
        file_(std::move(file)),
        mode_(mode),
        urlText_(std::move(urlText)) {}

  const std::shared_ptr<platform::exec::SerialQueue> strand;

  platform::FileHandle& file() { return *file_; }
  platform::FileAccessMode mode() const { return mode_; }
  const std::string& urlText() const { return urlText_; }

  /// Something was written or truncated through the handle since it was opened.
  void markWritten() { written_ = true; }

  /// Synchronises a written file to the disk (fsync), then closes the descriptor: once the close
  /// has succeeded every byte written is in the file. The descriptor is closed even when the
  /// synchronisation fails; that failure is the result. Closing again does nothing.
  platform::Result<void> close();

 private:
  std::unique_ptr<platform::FileHandle> file_;
  platform::FileAccessMode mode_;
  std::string urlText_;
  bool written_ = false;
};

}  // namespace mev
