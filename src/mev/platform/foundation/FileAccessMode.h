#pragma once

namespace mev::platform {

/// How a file is opened for a long-lived handle, as fopen(3) names the modes:
///   read       "r"   an existing file, read only
///   write      "w"   created or truncated, write only
///   append     "a"   created when missing, write only, every write at the end
///   readWrite  "r+"  an existing file, read and written in place
enum class FileAccessMode { read, write, append, readWrite };

/// Whether the mode writes (a written handle is synchronised to the disk when it is closed).
constexpr bool isWriting(FileAccessMode mode) {
  return mode != FileAccessMode::read;
}

}  // namespace mev::platform
