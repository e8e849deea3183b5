#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mev/MEVFilesystemLib/MEVFILEDirectoryManager.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManager.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev {

/// The filesystem service: both service protocols over one platform file manager, through which
/// every existence test, directory lookup and item operation goes. URLs resolved below a sandbox
/// directory are confined to it (`URL::sandboxed`): the file manager reaches their items only
/// through the containment primitive.
///
/// Paths in errors are decoded paths (`URL::urlPath`). Every operation runs inside a
/// security-scoped access bracket on its URL.
///
/// Thread rules: no mutable state and no locks; each call runs to its end on the calling thread.
/// A holder typed by both protocols can keep two pointers aliasing one shared service.
class MEVFILEManager final : public MEVFILEDirectoryManager, public MEVFILEFileManager {
 public:
  explicit MEVFILEManager(std::shared_ptr<const platform::FileManager> fileManager);

  const std::shared_ptr<const platform::FileManager> fileManager;

  // --- MEVFILEDirectoryManager ------------------------------------------------------------------
  platform::Result<void> createDirectory(const platform::URL& atURL,
                                         bool includeIntermediateDirectories) const override;
  platform::Result<void> removeDirectory(const platform::URL& atURL,
                                         bool includeIntermediateDirectories) const override;
  platform::Result<std::vector<platform::URL>> listDirectory(
      const platform::URL& atURL) const override;
  /// Takes each entry's attributes from the listing itself (looked up relative to the listed
  /// directory) where they show a file or a directory; a link, an entry of another kind, or one
  /// whose lookup failed goes through `getItemAttributes`.
  platform::Result<std::vector<MEVFILEDirectoryItem>> listDirectoryWithAttributes(
      const platform::URL& atURL) const override;

  // --- MEVFILEFileManager -----------------------------------------------------------------------
  platform::Result<MEVFILEEncodingValueMapper> readEntireFile(
      const platform::URL& atURL, const MEVFILEEncoding& withEncoding) const override;
  platform::Result<std::shared_ptr<MEVFILEChunkPublisher>> readFileInChunks(
      const platform::URL& atURL, const MEVFILEEncoding& withEncoding,
      std::int64_t andChunkSize) const override;
  platform::Result<MEVFILEEncodingValueMapper> readEntireFile(
      const platform::URL& atURL, const MEVFILEEncoding& withEncoding, std::int64_t andOffset,
      std::int64_t andLength) const override;
  platform::Result<std::shared_ptr<MEVFILEChunkPublisher>> readFileInChunks(
      const platform::URL& atURL, const MEVFILEEncoding& withEncoding, std::int64_t andChunkSize,
      std::int64_t andOffset, std::int64_t andLength) const override;
  platform::Result<platform::URL> getFileURL(
      const std::string& atPath, const MEVFILESearchPath& withSearchPath) const override;
  platform::Result<void> deleteFile(const platform::URL& atURL) const override;
  platform::Result<void> saveFile(const platform::URL& atURL,
                                  const MEVFILEEncodingValueMapper& withEncodingAndData,
                                  bool includeIntermediateDirectories) const override;
  platform::Result<void> appendData(const MEVFILEEncodingValueMapper& content,
                                    const platform::URL& atURL,
                                    bool includeIntermediateDirectories) const override;
  platform::Result<MEVFILEItemAttributeModel> getItemAttributes(
      const platform::URL& atURL) const override;
  platform::Result<void> renameItem(const platform::URL& fromURL,
                                    const platform::URL& toURL) const override;
  platform::Result<void> copyItem(const platform::URL& fromURL,
                                  const platform::URL& toURL) const override;

  /// Collapses every run of two or more "/" that is not preceded by ":" into one "/", as the
  /// replacement of "(?<!:)/{2,}(?!/)" by "/" does; after a ":" a run keeps its first "/".
  ///   "file:///var/a//b///c.txt" => "file://var/a/b/c.txt";  "http://h//p" => "http://h/p"
  static std::string collapseSlashRuns(std::string_view text);
  /// Collapses every run of "/" into one: a file URL's path, where ":" is no scheme.
  ///   "/C/D/x:///../a" => "/C/D/x:/../a"
  static std::string collapseAllSlashRuns(std::string_view path);

 private:
  // Path resolution.
  platform::Result<platform::URL> resolveDirectoryURL(MEVFILEDirectoryType type,
                                                      const std::string& path) const;
  platform::Result<platform::URL> resolveRawURL(const std::string& path) const;
  platform::URL fixPathComponentsIfNeeded(const platform::URL& url) const;

  // The inner work of operations that others run on URLs of their own, without a bracket.
  platform::Result<MEVFILEEncodingValueMapper> readPartialFile(const platform::URL& url,
                                                               const MEVFILEEncoding& encoding,
                                                               std::int64_t offset,
                                                               std::int64_t length) const;
  platform::Result<void> createDirectoryWork(const platform::URL& url,
                                             bool includeIntermediateDirectories) const;
  platform::Result<std::vector<platform::URL>> listDirectoryWork(const platform::URL& url) const;
  platform::Result<void> deleteFileWork(const platform::URL& url) const;

  // Rename and copy.
  enum class DualPathAction { move, copy };
  platform::Result<void> performDualPathOperation(const platform::URL& fromURL,
                                                  const platform::URL& toURL,
                                                  DualPathAction action) const;
  platform::Result<bool> shouldPerformDualPathOperation(const platform::URL& fromURL,
                                                        const platform::URL& toURL) const;
  bool exists(const platform::URL& url) const;
};

}  // namespace mev
