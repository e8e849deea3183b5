#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"

namespace mev::platform::net {

/// A request body made of pieces: for each part its `head`, then the first `fileLength` bytes of
/// its open file; after the last part, `tail` — a multipart/form-data body of one or more files
/// sent without ever being written out whole. Each file is read from its descriptor at offsets,
/// so the body can be sent again from its first byte (a redirect that keeps the body).
///
///   auto body = UploadBody::over("--b\r\n...\r\n\r\n", std::move(fd), "/C/Documents/a.txt",
///                                "\r\n--b--\r\n");      // a.txt holds 2 bytes
///   body->length() => head + 2 + tail
///
///   auto a = UploadBody::part(headA, std::move(fdA), pathA);   // then the same for b
///   UploadBody both{{std::move(*a), std::move(*b)}, "\r\n--b--\r\n"};
///
/// Each file must hold exactly its `fileLength` bytes while it is sent: a file that ends early or
/// holds more fails the task with a file-domain error (`readUnknown`, "The file 'a.txt' changed
/// size while it was sent.") before anything that follows it goes out, so that a server never
/// receives a complete body of the announced length with the wrong bytes in it.
///
/// Thread rules: a value; moved into the task that sends it.
struct UploadBody {
  /// One file's piece of the body and the text that precedes it.
  struct Part {
    std::string head;
    FileDescriptor file;
    /// Names the file in errors.
    std::string filePath;
    std::int64_t fileLength = 0;
  };

  /// A part over the opened file, its length read from the descriptor (the file that was opened,
  /// whatever link led to it). A directory fails with "Is a directory", as reading it would, and
  /// so does a descriptor that cannot be examined, with the file system's error.
  static Result<Part> part(std::string head, FileDescriptor file, std::string filePath);
  /// The body of one part over the opened file (as `part`) and `tail`.
  static Result<UploadBody> over(std::string head, FileDescriptor file, std::string filePath,
                                 std::string tail);

  std::vector<Part> parts;
  std::string tail;

  std::int64_t length() const {
    auto total = static_cast<std::int64_t>(tail.size());
    for (const Part& each : parts) {
      total += static_cast<std::int64_t>(each.head.size()) + each.fileLength;
    }
    return total;
  }
};

}  // namespace mev::platform::net
