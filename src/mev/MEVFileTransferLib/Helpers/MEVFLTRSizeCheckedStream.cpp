/*
 * Caps a file's reads at the length announced for it and turns a difference it meets into a read
 * error. read() counts what it hands over, and failSizeChanged() stores the error that later reads
 * and streamError() answer from.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRSizeCheckedStream.h"

#include <algorithm>

#include "mev/platform/foundation/URL.h"

namespace mev {

MEVFLTRSizeCheckedStream::MEVFLTRSizeCheckedStream(platform::Result<platform::FileDescriptor> file,
                                                   std::string path, std::int64_t announcedLength)
    : InputStream(std::move(file), path), path_(std::move(path)), announced_(announcedLength) {}

std::int64_t MEVFLTRSizeCheckedStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  if (error_) return -1;
  // The clamp keeps a negative remainder from turning into a huge unsigned room. With 4096
  // announced and 4000 delivered, a request for 8192 asks for 96.
  const auto room = static_cast<std::size_t>(std::max<std::int64_t>(announced_ - delivered_, 0));
  const std::int64_t count = InputStream::read(buffer, std::min(maxLength, room));
  if (count < 0) return count;
  // With no bytes asked for or none still owed, a count of 0 is no error.
  if (count == 0 && maxLength > 0 && room > 0) return failSizeChanged();  // it shrank
  delivered_ += count;
  if (delivered_ == announced_ && count > 0) {
    // The last announced bytes go out only when nothing follows them.
    std::uint8_t more = 0;
    const std::int64_t beyond = InputStream::read(&more, 1);
    if (beyond < 0) return beyond;
    if (beyond > 0) return failSizeChanged();
  }
  return count;
}

std::optional<platform::AnyError> MEVFLTRSizeCheckedStream::streamError() const {
  if (error_) return error_;
  return InputStream::streamError();
}

std::int64_t MEVFLTRSizeCheckedStream::failSizeChanged() {
  error_ = platform::Error::file(platform::FileErrorCode::readUnknown,
                                 "The file '" + platform::URL::fileURL(path_).lastPathComponent() +
                                     "' changed size while it was sent.",
                                 path_);
  return -1;
}

}  // namespace mev
