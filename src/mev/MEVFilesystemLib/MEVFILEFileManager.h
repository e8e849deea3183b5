#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mev/MEVFilesystemLib/MEVFILEChunkPublisher.h"
#include "mev/MEVFilesystemLib/MEVFILEEncoding.h"
#include "mev/MEVFilesystemLib/MEVFILEEncodingValueMapper.h"
#include "mev/MEVFilesystemLib/MEVFILEItemAttributeModel.h"
#include "mev/MEVFilesystemLib/MEVFILESearchPath.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// Service protocol of the file operations. Every operation runs synchronously on the calling
/// thread and fails with a library error or an unchanged platform error. Offsets and lengths are
/// bytes of the file; an offset of 0 or less reads from the start, a length of 0 or less reads to
/// the end.
class MEVFILEFileManager {
 public:
  virtual ~MEVFILEFileManager() = default;

  /// The whole file, as text in the asked encoding or as bytes.
  virtual platform::Result<MEVFILEEncodingValueMapper> readEntireFile(
      const platform::URL& atURL, const MEVFILEEncoding& withEncoding) const = 0;
  /// A publisher of the whole file in pieces of at most `andChunkSize` bytes.
  virtual platform::Result<std::shared_ptr<MEVFILEChunkPublisher>> readFileInChunks(
      const platform::URL& atURL, const MEVFILEEncoding& withEncoding,
      std::int64_t andChunkSize) const = 0;
  /// A byte range of the file.   offset 10, length 0 on 100 bytes => bytes 10..99
  virtual platform::Result<MEVFILEEncodingValueMapper> readEntireFile(
      const platform::URL& atURL, const MEVFILEEncoding& withEncoding, std::int64_t andOffset,
      std::int64_t andLength) const = 0;
  /// A publisher of a byte range in pieces of at most `andChunkSize` bytes.
  virtual platform::Result<std::shared_ptr<MEVFILEChunkPublisher>> readFileInChunks(
      const platform::URL& atURL, const MEVFILEEncoding& withEncoding, std::int64_t andChunkSize,
      std::int64_t andOffset, std::int64_t andLength) const = 0;
  /// The URL of a caller's path: below a sandbox directory (and proven to stay inside it), or
  /// taken as given for `raw`.
  ///   ("notes/a.txt", directory(document)) => file:///C/Documents/notes/a.txt
  ///   ("/C/x//y.txt", raw) => file:///C/x/y.txt;   ("", raw) => cantCreateURL("")
  virtual platform::Result<platform::URL> getFileURL(
      const std::string& atPath, const MEVFILESearchPath& withSearchPath) const = 0;
  /// Removes the item (a directory with its contents). fileNotFound when missing.
  virtual platform::Result<void> deleteFile(const platform::URL& atURL) const = 0;
  /// Creates or replaces the file with the content, not atomically.
  virtual platform::Result<void> saveFile(const platform::URL& atURL,
                                          const MEVFILEEncodingValueMapper& withEncodingAndData,
                                          bool includeIntermediateDirectories) const = 0;
  /// Adds the content after the file's last byte; a missing file is saved instead.
  virtual platform::Result<void> appendData(const MEVFILEEncodingValueMapper& content,
                                            const platform::URL& atURL,
                                            bool includeIntermediateDirectories) const = 0;
  virtual platform::Result<MEVFILEItemAttributeModel> getItemAttributes(
      const platform::URL& atURL) const = 0;
  /// Moves the item, replacing a file (not a directory) at the destination.
  virtual platform::Result<void> renameItem(const platform::URL& fromURL,
                                            const platform::URL& toURL) const = 0;
  /// Copies the item, replacing a file (not a directory) at the destination.
  virtual platform::Result<void> copyItem(const platform::URL& fromURL,
                                          const platform::URL& toURL) const = 0;
};

}  // namespace mev
