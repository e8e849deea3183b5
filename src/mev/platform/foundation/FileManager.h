#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mev/platform/foundation/Data.h"
#include "mev/platform/foundation/DirectoryEntry.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileAccessMode.h"
#include "mev/platform/foundation/FileAttributes.h"
#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/foundation/FileHandle.h"
#include "mev/platform/foundation/ItemTree.h"
#include "mev/platform/foundation/OpenedFile.h"
#include "mev/platform/foundation/TextEncoding.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/foundation/VolumeSpace.h"

namespace mev::platform {

/// Kinds of the app's standard directories.
enum class SearchPathDirectory { documents, library, caches };

/// What an operation does when an item already stands at its destination.
enum class ExistingDestination {
  fail,         // the operation fails (516, file exists)
  replaceFile,  // a file there is replaced atomically by rename(2): it is never deleted first
};

/// The project's environment: the file manager over one sandbox container directory DIR.
///   documents => DIR/Documents/   library => DIR/Library/   caches => DIR/Library/Caches/
///   temporaryDirectory => DIR/tmp/   (DIR/Library/NoCloud/ is the library's business)
/// The host makes one (`PosixFileManager`) at start and hands it to every component; tests make
/// their own over a temp container, or a test double that overrides one operation to inject a
/// fault.
///
/// Items are named by URLs. A URL confined to a sandbox directory (`URL::sandboxed`) is reached
/// only through the containment primitive (`SandboxDirectory`): what lies outside the directory,
/// or a link swapped in at the moment of use, fails with `ContainmentError`. Other file URLs are
/// raw paths, not confined. Failures are file-domain `Error`s (ENOENT => code 4) built from errno
/// in one place, with the path as context.
///
/// Thread rules: implementations keep no mutable state and are safe to use from any thread.
class FileManager {
 public:
  virtual ~FileManager() = default;

  /// The container: an absolute directory path, no trailing "/".
  virtual const std::string& containerPath() const = 0;
  /// Creates the container and Documents, Library, Library/Caches and tmp when missing.
  virtual Result<void> createStandardDirectories() const = 0;

  /// The directories of a kind in the user's domain: one entry, a directory URL ending in "/".
  /// The URLs are confined to their directories (`URL::sandboxed` of them keeps that), and so
  /// is the temporary directory's.
  virtual std::vector<URL> urls(SearchPathDirectory directory) const = 0;
  virtual URL temporaryDirectory() const = 0;

  // --- Containment and existence ----------------------------------------------------------------
  /// For a confined URL: where it leads inside its sandbox directory, resolved as the kernel
  /// walks it (links replaced where they stand, no "." or ".."), as a URL confined to the same
  /// directory; the `ContainmentError`, or the invalid-path error of
  /// `SandboxDirectory::validatePath`, when it leads outside. Other URLs are returned as given.
  ///   D/sub/../a.txt => D/a.txt;   D/link/x with link -> /elsewhere => ContainmentError
  virtual Result<URL> resolvedLocation(const URL& url) const = 0;
  /// Whether an item exists at the URL (a symbolic link counts when its target exists).
  virtual bool fileExists(const URL& url, bool& isDirectory) const = 0;
  bool fileExists(const URL& url) const {
    bool isDirectory = false;
    return fileExists(url, isDirectory);
  }
  bool fileExists(const std::string& path) const { return fileExists(URL::fileURL(path)); }
  bool fileExists(const std::string& path, bool& isDirectory) const {
    return fileExists(URL::fileURL(path), isDirectory);
  }
  /// Whether a symbolic link stands at the URL, whether or not its target exists.
  virtual bool symbolicLinkExists(const URL& url) const = 0;
  /// Whether two URLs name one item: the same device and inode, a link in the last place not
  /// followed (a link and its target are two items; two hard links of a file are one). False
  /// when either cannot be looked up.
  virtual bool isSameItem(const URL& first, const URL& second) const = 0;

  // --- Items -----------------------------------------------------------------------------------
  /// Creates the directory, and with `withIntermediateDirectories` every missing ancestor, one
  /// component at a time. Fails (`fileExists`, 516) when an item exists at the URL.
  virtual Result<void> createDirectory(const URL& url, bool withIntermediateDirectories) const = 0;
  /// Removes a file, or a directory with everything in it. Symbolic links are removed, never
  /// followed, at every level.
  virtual Result<void> removeItem(const URL& url) const = 0;
  /// Moves a whole item. Within one file system a rename; across file systems a copy, then
  /// removal of the source.
  virtual Result<void> moveItem(const URL& from, const URL& to,
                                ExistingDestination existing = ExistingDestination::fail) const = 0;
  /// Copies a whole item (a directory with its contents, symbolic links as links, permissions
  /// and dates kept); fails for a directory into itself. A copy that fails part way leaves
  /// nothing new behind; a replaced file is replaced only by a complete copy.
  virtual Result<void> copyItem(const URL& from, const URL& to,
                                ExistingDestination existing = ExistingDestination::fail) const = 0;
  /// Full URLs of the children, hidden entries included, not recursive, in the file system's
  /// order; a directory child's URL ends with "/" (a symbolic link's never does). Children of a
  /// confined URL are confined to the same directory.
  ///   DIR/d holding "a b.txt" and "sub/" => "file://DIR/d/a%20b.txt", "file://DIR/d/sub/"
  virtual Result<std::vector<URL>> contentsOfDirectory(const URL& url) const = 0;
  /// The children as `contentsOfDirectory` lists them (same order, same failures), each with its
  /// own attributes looked up relative to the directory that was listed, not from its path.
  /// They do not go through `attributesOfItem`: a double that injects faults there overrides
  /// this too to reach listings.
  virtual Result<std::vector<DirectoryEntry>> contentsOfDirectoryWithAttributes(
      const URL& url) const = 0;
  /// Creation date (where the file system keeps a birth time), modification date, size, type,
  /// of the item itself (a symbolic link is not followed: `fileTypeSymbolicLink`).
  virtual Result<FileAttributes> attributesOfItem(const URL& url) const = 0;
  Result<FileAttributes> attributesOfItem(const std::string& path) const {
    return attributesOfItem(URL::fileURL(path));
  }
  /// Records backup exclusion as the extended attribute `user.mev.excluded-from-backup` ("1"), or
  /// removes it. Fails where the file system keeps no user attributes; callers may ignore that.
  virtual Result<void> setExcludedFromBackup(const URL& url, bool excluded) const = 0;

  // --- Contents --------------------------------------------------------------------------------
  /// The file opened for reading, its descriptor handed over (to a server that sends it whole).
  virtual Result<FileDescriptor> openForReading(const URL& url) const = 0;
  /// The file opened for reading as a handle, at its first byte. A directory opens too; its
  /// reads then fail ("Is a directory").
  virtual Result<std::unique_ptr<FileHandle>> fileHandleForReading(const URL& url) const = 0;
  /// An existing file opened for writing as a handle: neither created nor truncated.
  virtual Result<std::unique_ptr<FileHandle>> fileHandleForWriting(const URL& url) const = 0;
  /// A new, empty file in the temporary directory, named `prefix`, six random letters or digits
  /// and `suffix`, created with the mode 0666 less the umask (the mode written files get, so that
  /// it may be moved into place) and opened for writing.
  ///   ("MEVDownload_", ".tmp") => DIR/tmp/MEVDownload_Ab12Cd.tmp
  virtual Result<OpenedFile> createTemporaryFile(std::string_view prefix,
                                                 std::string_view suffix) const = 0;
  /// The file at the URL opened for reading and writing at its first byte, created (0666 less
  /// the umask) when missing, for a file that is written again and again under one name. What
  /// stands there that is not a regular file of one name (a link, a FIFO, a second name of some
  /// other file) is never opened through: only its name is removed, and a new, empty file made.
  virtual Result<OpenedFile> openUnsharedFile(const URL& url) const = 0;
  /// All bytes of the file, read in large pieces into one buffer sized from the file.
  virtual Result<Data> contentsOf(const URL& url) const = 0;
  /// The file's text in `encoding`; a file-domain error (code 261) when it does not decode.
  virtual Result<std::string> stringContentsOf(const URL& url, TextEncoding encoding) const = 0;
  /// Writes the file. An existing regular file is replaced by a complete new one (a temporary
  /// file beside it renamed over it, with its mode and extended attributes); a failure leaves
  /// it as it was and no temporary file behind. Through a symbolic link the target is replaced.
  virtual Result<void> write(Bytes bytes, const URL& url) const = 0;
  /// Writes text in `encoding` as `write` does; a file-domain error (code 517) when the text
  /// cannot be represented.
  virtual Result<void> write(const std::string& text, const URL& url,
                             TextEncoding encoding) const = 0;
  /// Appends to an existing file; a failure truncates it back to its old length.
  virtual Result<void> append(Bytes bytes, const URL& url) const = 0;
  /// Writes, as `write` does, the bytes that strict base64 `text` decodes to, decoded piece by
  /// piece into the file so that they are never held whole. Text that does not decode fails
  /// with EINVAL and leaves the file as it was; callers check it first.
  virtual Result<void> writeDecoding(std::string_view base64, const URL& url) const = 0;
  /// Appends, as `append` does, the bytes that strict base64 `text` decodes to, piece by piece.
  virtual Result<void> appendDecoding(std::string_view base64, const URL& url) const = 0;

  // --- Long-lived handles and volumes ----------------------------------------------------------
  /// The file opened in `mode` as a handle of its own, through the containment primitive for a
  /// confined URL; the handle keeps the descriptor, never the path.
  ///   (D/a.txt, write) => a.txt created or truncated;  (D/dir, read) => EISDIR
  virtual Result<std::unique_ptr<FileHandle>> openFile(const URL& url,
                                                       FileAccessMode mode) const = 0;
  /// The space of the file system that holds the directory at the URL (statvfs of the directory,
  /// opened through the containment primitive for a confined URL).
  virtual Result<VolumeSpace> volumeSpace(const URL& directory) const = 0;

  // --- Whole trees -----------------------------------------------------------------------------
  /// The directory at the URL (a link to it followed as `contentsOfDirectory` does), opened
  /// through the containment primitive for a confined URL, as a tree whose items are reached
  /// below its descriptor only, never through a link.
  ///   D/a (a directory) => a tree over D/a;   D/f.txt => ENOTDIR;   D/link -> /x =>
  ///   ContainmentError
  virtual Result<ItemTree> openItemTree(const URL& directory) const = 0;
};

}  // namespace mev::platform
