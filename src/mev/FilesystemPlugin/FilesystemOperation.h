#pragma once

#include <cstdint>
#include <variant>

#include "mev/MEVFilesystemLib/MEVFILEEncoding.h"
#include "mev/MEVFilesystemLib/MEVFILEEncodingValueMapper.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// One filesystem operation with everything it needs, built by a method from its options and
/// its resolved URLs, and run by `FilesystemOperationExecutor`.
///   "readFile" {path a.txt, offset 2}  => ReadFile{file:///C/Documents/a.txt, byteBuffer, 2, -1}
///   "copy" {from a, to b}              => Copy{source, destination}
struct FilesystemOperation {
  struct ReadFile {
    platform::URL url;
    MEVFILEEncoding encoding;
    std::int64_t offset;
    std::int64_t length;
    /// Without an encoding: the content as bytes rather than base64 text.
    bool asBytes = false;
  };
  struct ReadFileInChunks {
    platform::URL url;
    MEVFILEEncoding encoding;
    std::int64_t chunkSize;
    std::int64_t offset;
    std::int64_t length;
    bool asBytes = false;
  };
  struct Readdir {
    platform::URL url;
  };
  struct Stat {
    platform::URL url;
  };
  struct GetUri {
    platform::URL url;
  };
  struct Write {
    platform::URL url;
    MEVFILEEncodingValueMapper encodingMapper;
    bool recursive;
  };
  struct Append {
    platform::URL url;
    MEVFILEEncodingValueMapper encodingMapper;
    bool recursive;
  };
  struct Mkdir {
    platform::URL url;
    bool recursive;
  };
  struct Rmdir {
    platform::URL url;
    bool recursive;
  };
  struct Delete {
    platform::URL url;
  };
  struct Rename {
    platform::URL source;
    platform::URL destination;
  };
  struct Copy {
    platform::URL source;
    platform::URL destination;
  };

  std::variant<ReadFile, ReadFileInChunks, Readdir, Stat, GetUri, Write, Append, Mkdir, Rmdir,
               Delete, Rename, Copy>
      value;
};

}  // namespace mev
