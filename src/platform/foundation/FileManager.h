#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Data.h"
#include "Error.h"
#include "FileAttributes.h"
#include "TextEncoding.h"
#include "URL.h"

namespace mev::platform {

/// Kinds of the app's standard directories.
enum class SearchPathDirectory { documents, library, caches };

/// The file manager over one sandbox container directory DIR:
///   documents => DIR/Documents/   library => DIR/Library/   caches => DIR/Library/Caches/
///   temporaryDirectory => DIR/tmp/   (DIR/Library/NoCloud/ is the library's business)
/// Item operations take URLs or decoded paths and report failures as file-domain `Error`s
/// (ENOENT => code 4), built in one place from errno with the path as context.
///
/// Every operation is virtual so that a test double can inject a fault by overriding one.
/// Thread rules: no mutable state; safe to use from any thread.
class FileManager {
 public:
  /// A file manager over `containerPath` (an absolute directory path, no trailing "/").
  explicit FileManager(std::string containerPath);
  virtual ~FileManager() = default;

  /// The process-wide default file manager. The host sets it once at start; until then it is
  /// over `$XDG_DATA_HOME/mev-app` (or `~/.local/share/mev-app`).
  static std::shared_ptr<FileManager> defaultManager();
  static void setDefaultManager(std::shared_ptr<FileManager> manager);

  const std::string& containerPath() const { return container_; }
  /// Creates the container and Documents, Library, Library/Caches and tmp when missing.
  Result<void> createStandardDirectories() const;

  /// The directories of a kind in the user's domain: one entry, a directory URL ending in "/".
  virtual std::vector<URL> urls(SearchPathDirectory directory) const;
  virtual URL temporaryDirectory() const;

  // --- Existence -------------------------------------------------------------------------------
  /// Whether an item exists at the decoded path (a symbolic link counts when its target exists).
  virtual bool fileExists(const std::string& path) const;
  virtual bool fileExists(const std::string& path, bool& isDirectory) const;
  /// Whether a symbolic link stands at the decoded path, whether or not its target exists.
  virtual bool symbolicLinkExists(const std::string& path) const;

  // --- Items -----------------------------------------------------------------------------------
  /// Creates the directory, and with `withIntermediateDirectories` every missing ancestor. Fails
  /// (`fileExists`, 516) when an item exists at the URL, with or without the flag.
  virtual Result<void> createDirectory(const URL& url, bool withIntermediateDirectories) const;
  /// Removes a file, or a directory with everything in it. Symbolic links are removed, never
  /// followed, at every level.
  virtual Result<void> removeItem(const URL& url) const;
  /// Moves a whole item; fails when the destination exists. Within one file system a rename;
  /// across file systems a copy, then removal of the source.
  virtual Result<void> moveItem(const URL& from, const URL& to) const;
  /// Copies a whole item (a directory with its contents, symbolic links as links, permissions
  /// and dates kept); fails when the destination exists, and for a directory into itself. A copy
  /// that fails part way leaves nothing at the destination.
  virtual Result<void> copyItem(const URL& from, const URL& to) const;
  /// Full URLs of the children, hidden entries included, not recursive, in the file system's
  /// order; a directory child's URL ends with "/" (a symbolic link's never does).
  ///   DIR/d holding "a b.txt" and "sub/" => "file://DIR/d/a%20b.txt", "file://DIR/d/sub/"
  virtual Result<std::vector<URL>> contentsOfDirectory(const URL& url) const;
  /// Creation date (where the file system keeps a birth time), modification date, size, type,
  /// of the item itself (a symbolic link is not followed: `fileTypeSymbolicLink`).
  virtual Result<FileAttributes> attributesOfItem(const std::string& path) const;
  /// Records backup exclusion as the extended attribute `user.mev.excluded-from-backup` ("1"), or
  /// removes it. Fails where the file system keeps no user attributes; callers may ignore that.
  virtual Result<void> setExcludedFromBackup(const URL& url, bool excluded) const;

  // --- Contents --------------------------------------------------------------------------------
  /// All bytes of the file, read in large pieces into one buffer sized from the file.
  virtual Result<Data> contentsOf(const URL& url) const;
  /// The file's text in `encoding`; a file-domain error (code 261) when it does not decode.
  virtual Result<std::string> stringContentsOf(const URL& url, TextEncoding encoding) const;
  /// Writes (creates or truncates) the file, not atomically.
  virtual Result<void> write(Bytes bytes, const URL& url) const;
  /// Writes text in `encoding`, not atomically; a file-domain error (code 517) when the text
  /// cannot be represented.
  virtual Result<void> write(const std::string& text, const URL& url, TextEncoding encoding) const;

 private:
  std::string container_;
};

}  // namespace mev::platform
