#pragma once

#include <vector>

#include "mev/MEVFilesystemLib/MEVFILEDirectoryItem.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// Service protocol of the directory operations. Every operation runs synchronously on the
/// calling thread and fails with a library error or an unchanged platform error.
class MEVFILEDirectoryManager {
 public:
  virtual ~MEVFILEDirectoryManager() = default;

  /// Creates the directory at `atURL`. Fails with alreadyExists when any item is there, with
  /// missingParentFolder when the parent is missing and `includeIntermediateDirectories` is off.
  virtual platform::Result<void> createDirectory(const platform::URL& atURL,
                                                 bool includeIntermediateDirectories) const = 0;
  /// Removes the directory at `atURL`; with `includeIntermediateDirectories` off only when it is
  /// empty (notEmpty otherwise), with it on together with its contents. fileNotFound when missing.
  virtual platform::Result<void> removeDirectory(const platform::URL& atURL,
                                                 bool includeIntermediateDirectories) const = 0;
  /// Full URLs of the directory's entries, hidden ones included, in the platform's order.
  virtual platform::Result<std::vector<platform::URL>> listDirectory(
      const platform::URL& atURL) const = 0;
  /// The entries as `listDirectory` gives them, each with the attributes that
  /// `MEVFILEFileManager::getItemAttributes` gives for it. The first entry whose attributes
  /// cannot be had fails the whole listing with that entry's error.
  virtual platform::Result<std::vector<MEVFILEDirectoryItem>> listDirectoryWithAttributes(
      const platform::URL& atURL) const = 0;
};

}  // namespace mev
