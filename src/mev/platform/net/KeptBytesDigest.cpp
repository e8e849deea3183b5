/*
 * Digests a file's existing bytes slice by slice. The offset and digest carry over between calls,
 * so digestSlice is repeated while it answers false.
 */
#include "mev/platform/net/KeptBytesDigest.h"

#include <unistd.h>

#include <cerrno>

#include "mev/platform/net/URLError.h"

namespace mev::platform::net {

KeptBytesDigest::KeptBytesDigest(FileDescriptor reader, Digest digest)
    : reader_(std::move(reader)), digest_(std::move(digest)) {}

Result<bool> KeptBytesDigest::digestSlice() {
  Data block(blockBytes);
  const std::int64_t sliceEnd = offset_ + sliceBytes;
  while (offset_ < sliceEnd) {
    if (stopped_) return fail(urlError(URLErrorCode::cancelled));
    ssize_t count = ::pread(reader_.get(), block.data(), block.size(), offset_);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(urlError(URLErrorCode::cannotWriteToFile));
    // Only a read of nothing proves the end, so a file ending exactly at a slice's edge takes one
    // more call.
    if (count == 0) return true;
    digest_.update(Bytes(block.data(), static_cast<std::size_t>(count)));
    offset_ += count;
  }
  return false;
}

// Moves the digest out, so call it once, after digestSlice answered true.
Digest KeptBytesDigest::takeDigest() {
  return std::move(digest_);
}

}  // namespace mev::platform::net
