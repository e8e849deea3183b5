#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// Local-file chores of a transfer: cleaning the file URL, making the destination's parent
/// directories, guessing a MIME type. Works through the file manager it is given.
///
/// Every operation is virtual, so a manager can be given a derived helper (a test double that
/// injects a fault, say). Thread rules: no mutable state; safe from any thread.
class MEVFLTRFileHelper {
 public:
  explicit MEVFLTRFileHelper(std::shared_ptr<const platform::FileManager> fileManager)
      : fileManager(std::move(fileManager)) {}
  virtual ~MEVFLTRFileHelper() = default;

  const std::shared_ptr<const platform::FileManager> fileManager;

  /// Creates the parent directory of `fileURL` with any missing intermediate directories, unless
  /// it is a directory already. Fails with `cannotCreateDirectory` (path = the parent's path,
  /// cause = the file system's error), e.g. when the parent or an ancestor is a regular file.
  ///   file:///x/y/z/f.txt, /x exists     => creates /x/y and /x/y/z
  ///   file:///x/y/z/f.txt, /x/y is a file => cannotCreateDirectory("/x/y/z")
  virtual platform::Result<void> createParentDirectories(const platform::URL& fileURL) const;

  /// The preferred MIME type of the URL's path extension; absent without an extension or for one
  /// that no known type claims.   a.json => "application/json";  README => absent
  virtual std::optional<std::string> mimeType(const platform::URL& fileURL) const;

  /// Collapses runs of slashes in the URL text: every run of two or more slashes becomes one,
  /// except that a run right after a colon keeps its first slash; when the text had ":///", every
  /// "://" is then written ":///" again. When the result does not parse, the URL is returned as
  /// it was.
  ///   file:///a/b => file:///a/b;  file:///a//b => file:///a/b;  file:////a => file:///a
  ///   file:///var/x//y///z => file:///var/x/y/z
  virtual platform::URL removeDuplicateSlashes(const platform::URL& url) const;
};

}  // namespace mev
