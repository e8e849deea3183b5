#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/ItemIdentity.h"

namespace mev::platform {

class SandboxDirectory;

/// The file manager on the POSIX file system of this machine: every item of a confined URL is
/// reached relative to its sandbox directory's descriptor (openat2 and the `*at` calls), every
/// raw path as the kernel resolves it. The container is opened once, by its path; its standard
/// directories (the temporary one too) are handed out as URLs confined to directories opened
/// below the container's descriptor, so nothing reaches them by path afterwards.
class PosixFileManager : public FileManager {
 public:
  /// A file manager over `containerPath` (an absolute directory path; a trailing "/" is dropped).
  explicit PosixFileManager(std::string containerPath);
  /// `$XDG_DATA_HOME/mev-app`, else `~/.local/share/mev-app`: the host's container by default.
  static std::string defaultContainerPath();

  const std::string& containerPath() const override { return container_; }
  Result<void> createStandardDirectories() const override;
  std::vector<URL> urls(SearchPathDirectory directory) const override;
  URL temporaryDirectory() const override;

  using FileManager::fileExists;
  Result<URL> resolvedLocation(const URL& url) const override;
  bool fileExists(const URL& url, bool& isDirectory) const override;
  bool symbolicLinkExists(const URL& url) const override;
  bool isSameItem(const URL& first, const URL& second) const override;

  Result<void> createDirectory(const URL& url, bool withIntermediateDirectories) const override;
  Result<void> removeItem(const URL& url) const override;
  Result<void> moveItem(const URL& from, const URL& to,
                        ExistingDestination existing = ExistingDestination::fail) const override;
  Result<void> copyItem(const URL& from, const URL& to,
                        ExistingDestination existing = ExistingDestination::fail) const override;
  Result<std::vector<URL>> contentsOfDirectory(const URL& url) const override;
  Result<std::vector<DirectoryEntry>> contentsOfDirectoryWithAttributes(
      const URL& url) const override;
  using FileManager::attributesOfItem;
  Result<FileAttributes> attributesOfItem(const URL& url) const override;
  Result<void> setExcludedFromBackup(const URL& url, bool excluded) const override;

  Result<FileDescriptor> openForReading(const URL& url) const override;
  Result<std::unique_ptr<FileHandle>> fileHandleForReading(const URL& url) const override;
  Result<std::unique_ptr<FileHandle>> fileHandleForWriting(const URL& url) const override;
  Result<OpenedFile> createTemporaryFile(std::string_view prefix,
                                         std::string_view suffix) const override;
  Result<OpenedFile> openUnsharedFile(const URL& url) const override;
  Result<Data> contentsOf(const URL& url) const override;
  Result<std::string> stringContentsOf(const URL& url, TextEncoding encoding) const override;
  Result<void> write(Bytes bytes, const URL& url) const override;
  Result<void> write(const std::string& text, const URL& url, TextEncoding encoding) const override;
  Result<void> append(Bytes bytes, const URL& url) const override;
  Result<void> writeDecoding(std::string_view base64, const URL& url) const override;
  Result<void> appendDecoding(std::string_view base64, const URL& url) const override;

  Result<std::unique_ptr<FileHandle>> openFile(const URL& url, FileAccessMode mode) const override;
  Result<VolumeSpace> volumeSpace(const URL& directory) const override;
  Result<ItemTree> openItemTree(const URL& directory) const override;

 protected:
  /// The attributes of the child `name` of a directory being listed, looked up relative to the
  /// directory's descriptor, a link not followed; false when the child cannot be looked up (it
  /// went away after it was listed). A large directory's children are looked up on two threads
  /// at once. A test double overrides it to change the directory between the two steps.
  virtual bool lookUpChild(int directoryFd, const char* name, struct statx& attributes) const;

 private:
  /// Writes a file's content into its open descriptor; a failure is told for `path`.
  using FileFiller = std::function<Result<void>(int fd, const std::string& path)>;
  Result<void> writeWith(const URL& url, const FileFiller& fill) const;
  Result<void> appendWith(const URL& url, const FileFiller& fill) const;
  static Result<void> writeDecoded(int fd, std::string_view base64, const std::string& path);

  /// The container's directory `name` ("Documents", "Library/Caches"), as a URL confined to it.
  URL standardDirectory(std::string_view name) const;
  std::optional<ItemIdentity> identityOf(const URL& url) const;

  std::string container_;
  std::shared_ptr<const SandboxDirectory> containerDirectory_;
};

}  // namespace mev::platform
