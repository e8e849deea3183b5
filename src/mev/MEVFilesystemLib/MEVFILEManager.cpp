#include "mev/MEVFilesystemLib/MEVFILEManager.h"

#include <vector>

#include "mev/MEVFilesystemLib/MEVFILEDirectoryManagerError.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"
#include "mev/MEVFilesystemLib/MEVFILEReadOffset.h"
#include "mev/MEVFilesystemLib/MEVFILESecurityScopedAccess.h"
#include "mev/platform/foundation/ContainmentError.h"
#include "mev/platform/foundation/FileHandle.h"
#include "mev/platform/foundation/SandboxDirectory.h"
#include "mev/platform/foundation/TextEncoding.h"

namespace mev {

using platform::fail;
using platform::Result;
using platform::URL;

namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
    out.append(text, start, found - start);
    out.append(to);
    start = found + from.size();
  }
  out.append(text, start);
  return out;
}

// The bytes of a range of an open handle, as the asked encoding's value.
Result<MEVFILEEncodingValueMapper> readRange(platform::FileHandle& handle,
                                             const MEVFILEEncoding& encoding, std::int64_t offset,
                                             std::int64_t length) {
  if (offset > 0) {
    if (auto moved = seekToReadOffset(handle, offset); !moved) {
      return fail(moved.error());
    }
  }
  platform::Data bytes;
  if (length > 0) {
    auto read = handle.read(static_cast<std::uint64_t>(length));
    if (!read) return fail(read.error());
    if (*read) bytes = std::move(**read);
  } else {
    auto read = handle.readToEnd();
    if (!read) return fail(read.error());
    bytes = std::move(*read);
  }
  auto textEncoding = encoding.stringEncoding();
  if (!textEncoding) return MEVFILEEncodingValueMapper::byteBuffer(std::move(bytes));
  auto text = platform::decodeText(bytes, platformTextEncoding(*textEncoding));
  if (!text) return fail(MEVFILEFileManagerError::cantDecodeData(*textEncoding));
  return MEVFILEEncodingValueMapper::string(*textEncoding, std::move(*text));
}

}  // namespace

MEVFILEManager::MEVFILEManager(std::shared_ptr<const platform::FileManager> fileManager)
    : fileManager(std::move(fileManager)) {}

bool MEVFILEManager::exists(const URL& url) const {
  return fileManager->fileExists(url);
}

namespace {

/// True when `attributes` of the item itself already show that `exists` holds for `url`: a
/// directory, or a file named without a trailing "/". A link needs its target looked at.
bool existsAsAttributesShow(const platform::FileAttributes& attributes, const URL& url) {
  auto type = attributes.find(platform::FileAttributeKey::type);
  if (type == attributes.end()) return false;
  const std::string* name = std::get_if<std::string>(&type->second);
  if (name == nullptr) return false;
  if (*name == platform::fileTypeDirectory) return true;
  return *name == platform::fileTypeRegular && !url.hasDirectoryPath();
}

}  // namespace

// --- Reading -------------------------------------------------------------------------------------

Result<MEVFILEEncodingValueMapper> MEVFILEManager::readEntireFile(
    const URL& atURL, const MEVFILEEncoding& withEncoding) const {
  return readEntireFile(atURL, withEncoding, 0, -1);
}

Result<MEVFILEEncodingValueMapper> MEVFILEManager::readEntireFile(
    const URL& atURL, const MEVFILEEncoding& withEncoding, std::int64_t andOffset,
    std::int64_t andLength) const {
  MEVFILESecurityScopedAccess access(atURL);
  if (!exists(atURL)) return fail(MEVFILEFileManagerError::fileNotFound(atURL.urlPath()));
  if (andOffset > 0 || andLength > 0) {
    return readPartialFile(atURL, withEncoding, andOffset, andLength);
  }
  auto textEncoding = withEncoding.stringEncoding();
  if (!textEncoding) {
    auto bytes = fileManager->contentsOf(atURL);
    if (!bytes) return fail(bytes.error());
    return MEVFILEEncodingValueMapper::byteBuffer(std::move(*bytes));
  }
  auto text = fileManager->stringContentsOf(atURL, platformTextEncoding(*textEncoding));
  if (!text) return fail(text.error());
  return MEVFILEEncodingValueMapper::string(*textEncoding, std::move(*text));
}

Result<MEVFILEEncodingValueMapper> MEVFILEManager::readPartialFile(const URL& url,
                                                                   const MEVFILEEncoding& encoding,
                                                                   std::int64_t offset,
                                                                   std::int64_t length) const {
  auto handle = fileManager->fileHandleForReading(url);
  if (!handle) return fail(handle.error());
  auto result = readRange(**handle, encoding, offset, length);
  // A failure to close never replaces the result or the error.
  (void)(*handle)->close();
  return result;
}

Result<std::shared_ptr<MEVFILEChunkPublisher>> MEVFILEManager::readFileInChunks(
    const URL& atURL, const MEVFILEEncoding& withEncoding, std::int64_t andChunkSize) const {
  return readFileInChunks(atURL, withEncoding, andChunkSize, 0, -1);
}

Result<std::shared_ptr<MEVFILEChunkPublisher>> MEVFILEManager::readFileInChunks(
    const URL& atURL, const MEVFILEEncoding& withEncoding, std::int64_t andChunkSize,
    std::int64_t andOffset, std::int64_t andLength) const {
  MEVFILESecurityScopedAccess access(atURL);
  if (!exists(atURL)) return fail(MEVFILEFileManagerError::fileNotFound(atURL.urlPath()));
  return std::make_shared<MEVFILEChunkPublisher>(fileManager, atURL, andChunkSize, withEncoding,
                                                 andOffset, andLength);
}

// --- Path resolution -----------------------------------------------------------------------------

Result<URL> MEVFILEManager::getFileURL(const std::string& atPath,
                                       const MEVFILESearchPath& withSearchPath) const {
  if (const auto* directory = withSearchPath.asDirectory()) {
    return resolveDirectoryURL(directory->type, atPath);
  }
  return resolveRawURL(atPath);
}

Result<URL> MEVFILEManager::resolveDirectoryURL(MEVFILEDirectoryType type,
                                                const std::string& path) const {
  // A NUL, an overlong path or component: refused before any system call sees it.
  if (auto valid = platform::SandboxDirectory::validatePath(path); !valid) {
    return fail(valid.error());
  }
  auto directory = fetchURL(type, *fileManager);
  if (!directory) return fail(MEVFILEFileManagerError::directoryNotFound(path));
  // Every URL made from the base stays confined to it: the file manager reaches its items only
  // below the directory, whatever the path or a link swapped in later says.
  const URL base = directory->sandboxed();
  URL url = path.empty() ? base : base.appendingPath(path);
  url = fixPathComponentsIfNeeded(url);
  // The one check, as the kernel walks the path below the directory's descriptor: links
  // resolved where they stand ("link/.." is the parent of the link's target).
  if (auto confined = fileManager->resolvedLocation(url); !confined) {
    if (const auto* escape = confined.error().as<platform::ContainmentError>()) {
      return fail(
          MEVFILEFileManagerError::pathEscapesDirectory(escape->path(), escape->directory()));
    }
    return fail(confined.error());
  }
  // The fixed URL, not the canonical one: "..", "." and links stay as the caller wrote them.
  return url;
}

Result<URL> MEVFILEManager::resolveRawURL(const std::string& path) const {
  if (path.empty()) return fail(MEVFILEFileManagerError::cantCreateURL(path));
  if (path.find('\0') != std::string::npos) {
    return fail(platform::SandboxDirectory::validatePath(path).error());
  }
  auto parsed = URL::parse(path);
  URL url = parsed && parsed->scheme() ? *parsed : URL::fileURL(path);
  return fixPathComponentsIfNeeded(url);
}

URL MEVFILEManager::fixPathComponentsIfNeeded(const URL& url) const {
  bool isDirectory = false;
  bool found = fileManager->fileExists(url, isDirectory);
  URL fixed = url;
  bool markAsDirectory = found ? isDirectory : url.pathExtension().empty();
  if (!url.absoluteString().ends_with('/') && markAsDirectory) {
    fixed = url.appendingPathComponent("");
  }
  std::string text;
  if (fixed.isFileURL()) {
    // In a file path ":" is an ordinary character: every run of "/" is one separator there, as
    // the kernel reads it (so "x:///.." cannot hide empty segments from the check).
    const std::string& whole = fixed.absoluteString();
    std::string encodedPath = fixed.encodedPath();
    std::size_t at = whole.find(encodedPath);
    text = whole.substr(0, at) + collapseAllSlashRuns(encodedPath) +
           whole.substr(at + encodedPath.size());
  } else {
    text = collapseSlashRuns(fixed.absoluteString());
    // The collapse leaves "file://" of a file URL; give it back its third "/".
    if (fixed.absoluteString().find(":///") != std::string::npos) {
      text = replaceAll(std::move(text), "://", ":///");
    }
  }
  if (auto reparsed = URL::parse(text)) return reparsed->withSandboxOf(fixed);
  return fixed;
}

std::string MEVFILEManager::collapseAllSlashRuns(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

std::string MEVFILEManager::collapseSlashRuns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '/') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i + run < text.size() && text[i + run] == '/') ++run;
    bool afterColon = i > 0 && text[i - 1] == ':';
    if (!afterColon && run >= 2) {
      out.push_back('/');
    } else if (afterColon && run >= 3) {
      // The lookbehind fails on the first "/" only; the rest of the run still collapses.
      out.append("//");
    } else {
      out.append(run, '/');
    }
    i += run;
  }
  return out;
}

// --- Writing, appending, deleting ----------------------------------------------------------------

Result<void> MEVFILEManager::saveFile(const URL& atURL,
                                      const MEVFILEEncodingValueMapper& withEncodingAndData,
                                      bool includeIntermediateDirectories) const {
  MEVFILESecurityScopedAccess access(atURL);
  URL parent = atURL.deletingLastPathComponent();
  if (!exists(parent)) {
    if (!includeIntermediateDirectories) {
      return fail(MEVFILEFileManagerError::missingParentFolder());
    }
    MEVFILESecurityScopedAccess parentAccess(parent);
    if (auto created = createDirectoryWork(parent, true); !created) return created;
  }
  if (const auto* text = withEncodingAndData.asString()) {
    return fileManager->write(text->value, atURL, platformTextEncoding(text->encoding));
  }
  if (const auto* base64 = withEncodingAndData.asBase64()) {
    return fileManager->writeDecoding(base64->text, atURL);
  }
  return fileManager->write(platform::Bytes(withEncodingAndData.asByteBuffer()->value), atURL);
}

Result<void> MEVFILEManager::appendData(const MEVFILEEncodingValueMapper& content, const URL& atURL,
                                        bool includeIntermediateDirectories) const {
  MEVFILESecurityScopedAccess access(atURL);
  if (!exists(atURL)) return saveFile(atURL, content, includeIntermediateDirectories);
  if (const auto* base64 = content.asBase64()) {
    return fileManager->appendDecoding(base64->text, atURL);
  }
  platform::Data converted;
  platform::Bytes bytes;
  if (const auto* text = content.asString()) {
    auto encoded = platform::encodeText(text->value, platformTextEncoding(text->encoding));
    if (!encoded) return fail(MEVFILEFileManagerError::cantDecodeData(text->encoding));
    converted = std::move(*encoded);
    bytes = converted;
  } else {
    bytes = content.asByteBuffer()->value;
  }
  // Appended whole or not at all: a failure truncates the file back to its old length.
  return fileManager->append(bytes, atURL);
}

Result<void> MEVFILEManager::deleteFile(const URL& atURL) const {
  MEVFILESecurityScopedAccess access(atURL);
  return deleteFileWork(atURL);
}

Result<void> MEVFILEManager::deleteFileWork(const URL& url) const {
  if (!exists(url)) return fail(MEVFILEFileManagerError::fileNotFound(url.urlPath()));
  return fileManager->removeItem(url);
}

// --- Directories and attributes ------------------------------------------------------------------

Result<void> MEVFILEManager::createDirectory(const URL& atURL,
                                             bool includeIntermediateDirectories) const {
  MEVFILESecurityScopedAccess access(atURL);
  return createDirectoryWork(atURL, includeIntermediateDirectories);
}

Result<void> MEVFILEManager::createDirectoryWork(const URL& url,
                                                 bool includeIntermediateDirectories) const {
  URL parent = url.deletingLastPathComponent();
  if (!exists(parent) && !includeIntermediateDirectories) {
    return fail(MEVFILEFileManagerError::missingParentFolder());
  }
  if (exists(url)) return fail(MEVFILEDirectoryManagerError::alreadyExists());
  return fileManager->createDirectory(url, includeIntermediateDirectories);
}

Result<void> MEVFILEManager::removeDirectory(const URL& atURL,
                                             bool includeIntermediateDirectories) const {
  MEVFILESecurityScopedAccess access(atURL);
  if (!exists(atURL)) return fail(MEVFILEFileManagerError::fileNotFound(atURL.urlPath()));
  if (!includeIntermediateDirectories) {
    MEVFILESecurityScopedAccess listingAccess(atURL);
    auto entries = listDirectoryWork(atURL);
    if (!entries) return fail(entries.error());
    if (!entries->empty()) return fail(MEVFILEDirectoryManagerError::notEmpty());
  }
  return fileManager->removeItem(atURL);
}

Result<std::vector<URL>> MEVFILEManager::listDirectory(const URL& atURL) const {
  MEVFILESecurityScopedAccess access(atURL);
  return listDirectoryWork(atURL);
}

Result<std::vector<URL>> MEVFILEManager::listDirectoryWork(const URL& url) const {
  if (!exists(url)) return fail(MEVFILEFileManagerError::fileNotFound(url.urlPath()));
  return fileManager->contentsOfDirectory(url);
}

Result<std::vector<MEVFILEDirectoryItem>> MEVFILEManager::listDirectoryWithAttributes(
    const URL& atURL) const {
  MEVFILESecurityScopedAccess access(atURL);
  if (!exists(atURL)) return fail(MEVFILEFileManagerError::fileNotFound(atURL.urlPath()));
  auto entries = fileManager->contentsOfDirectoryWithAttributes(atURL);
  if (!entries) return fail(entries.error());
  std::vector<MEVFILEDirectoryItem> items;
  items.reserve(entries->size());
  for (platform::DirectoryEntry& entry : *entries) {
    // Attributes that show a file or a directory prove the entry exists, as in
    // `getItemAttributes`; a link needs its target looked at, so it takes the per-item way.
    if (entry.attributes && existsAsAttributesShow(*entry.attributes, entry.url)) {
      auto model = MEVFILEItemAttributeModel::create(*entry.attributes);
      items.push_back({std::move(entry.url), model});
      continue;
    }
    auto attributes = getItemAttributes(entry.url);
    if (!attributes) return fail(attributes.error());
    items.push_back({std::move(entry.url), *attributes});
  }
  return items;
}

Result<MEVFILEItemAttributeModel> MEVFILEManager::getItemAttributes(const URL& atURL) const {
  MEVFILESecurityScopedAccess access(atURL);
  // The item's own attributes first: when they show a file or a directory as the URL names it,
  // the item exists and a second look (following links) would find the same.
  auto attributes = fileManager->attributesOfItem(atURL);
  if (!attributes || !existsAsAttributesShow(*attributes, atURL)) {
    if (!exists(atURL)) return fail(MEVFILEFileManagerError::fileNotFound(atURL.urlPath()));
  }
  if (!attributes) return fail(attributes.error());
  return MEVFILEItemAttributeModel::create(*attributes);
}

// --- Rename and copy -----------------------------------------------------------------------------

Result<void> MEVFILEManager::renameItem(const URL& fromURL, const URL& toURL) const {
  return performDualPathOperation(fromURL, toURL, DualPathAction::move);
}

Result<void> MEVFILEManager::copyItem(const URL& fromURL, const URL& toURL) const {
  return performDualPathOperation(fromURL, toURL, DualPathAction::copy);
}

Result<void> MEVFILEManager::performDualPathOperation(const URL& fromURL, const URL& toURL,
                                                      DualPathAction action) const {
  MEVFILESecurityScopedAccess sourceAccess(fromURL);
  if (!exists(fromURL)) return fail(MEVFILEFileManagerError::fileNotFound(fromURL.urlPath()));
  MEVFILESecurityScopedAccess destinationAccess(toURL);
  auto perform = shouldPerformDualPathOperation(fromURL, toURL);
  if (!perform) return fail(perform.error());
  if (!*perform) return {};
  // A file at the destination is replaced by rename(2), never deleted first: when the move or
  // the copy fails, the old file is still there.
  using platform::ExistingDestination;
  bool isDirectory = false;
  const bool fileThere = fileManager->fileExists(toURL, isDirectory) && !isDirectory;
  const ExistingDestination existing =
      fileThere ? ExistingDestination::replaceFile : ExistingDestination::fail;
  return action == DualPathAction::move ? fileManager->moveItem(fromURL, toURL, existing)
                                        : fileManager->copyItem(fromURL, toURL, existing);
}

Result<bool> MEVFILEManager::shouldPerformDualPathOperation(const URL& fromURL,
                                                            const URL& toURL) const {
  if (fromURL == toURL) return false;
  bool isDirectory = false;
  bool found = fileManager->fileExists(toURL, isDirectory);
  if (found && !isDirectory) {
    // The same file written another way ("./a.txt"), or another name of it: replacing the
    // destination would remove the source, so this is the no-op of moving a file onto itself.
    if (fromURL.isFileURL() && toURL.isFileURL() && fileManager->isSameItem(fromURL, toURL)) {
      return false;
    }
  }
  return true;
}

}  // namespace mev
