#pragma once

#include <cstdint>
#include <string>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"

namespace mev::platform::net {

/// A request body made of three pieces: `head`, then the first `fileLength` bytes of the open
/// file `file`, then `tail` — a multipart/form-data body sent without ever being written out
/// whole. The file is read from its descriptor at offsets, so the body can be sent again from its
/// first byte (a redirect that keeps the body).
///
///   auto body = UploadBody::over("--b\r\n...\r\n\r\n", std::move(fd), "/C/Documents/a.txt",
///                                "\r\n--b--\r\n");      // a.txt holds 2 bytes
///   body->length() => head + 2 + tail
///
/// The file must hold exactly `fileLength` bytes while it is sent: a file that ends early or
/// holds more fails the task with a file-domain error (`readUnknown`, "The file 'a.txt' changed
/// size while it was sent.") before the last byte of the body goes out, so that a server never
/// receives a complete body of the announced length with the wrong bytes in it.
///
/// Thread rules: a value; moved into the task that sends it.
struct UploadBody {
  /// The body over the opened file, its length read from the descriptor (the file that was
  /// opened, whatever link led to it). A directory fails with "Is a directory", as reading it
  /// would, and so does a descriptor that cannot be examined, with the file system's error.
  static Result<UploadBody> over(std::string head, FileDescriptor file, std::string filePath,
                                 std::string tail);

  std::string head;
  FileDescriptor file;
  /// Names the file in errors.
  std::string filePath;
  std::int64_t fileLength = 0;
  std::string tail;

  std::int64_t length() const {
    return static_cast<std::int64_t>(head.size()) + fileLength +
           static_cast<std::int64_t>(tail.size());
  }
};

}  // namespace mev::platform::net
