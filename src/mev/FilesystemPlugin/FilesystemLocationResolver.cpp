/*
 * Turns the path options of a call into URLs by asking the service's file manager, and stops at
 * the first option that is absent or refused. The two public methods for pairs differ in the key
 * of the source option and share resolvePair. Errors come back as values; nothing here rejects the
 * call, so the caller must do it.
 */
#include "mev/FilesystemPlugin/FilesystemLocationResolver.h"

#include "mev/FilesystemPlugin/PluginCallAccessors.h"

namespace mev {

bool FilesystemLocationResolver::namesSandboxDirectory(const platform::URL& url) {
  // The URL is standardised before the comparison, so that "sub/.." folds away to an empty path.
  return url.standardizedFileURL().pathInSandbox() == std::string();
}

FilesystemError FilesystemLocationResolver::namesNoItem(std::string path) {
  return FilesystemError::invalidPath(
      std::move(path),
      platform::Error::file(platform::FileErrorCode::writeInvalidFileName,
                            "The path names the directory itself, not an item in it."));
}

std::expected<platform::URL, FilesystemError> FilesystemLocationResolver::resolveSinglePath(
    const PluginCall& from) const {
  std::optional<std::string> path = from.textOption("path");
  if (!path) return std::unexpected(invalidInputFor(from));
  const MEVFILESearchPath searchPath = getSearchPath(from, "directory");
  auto url = service.fileManager->getFileURL(*path, searchPath);
  // The error quotes the path as the client wrote it, since there is no URL to name.
  if (!url) return std::unexpected(FilesystemError::invalidPath(*path, url.error()));
  return *std::move(url);
}

std::expected<FilesystemLocationResolver::DualPaths, FilesystemError>
FilesystemLocationResolver::resolveDualPaths(const PluginCall& from) const {
  return resolvePair(from, "from");
}

std::expected<FilesystemLocationResolver::DualPaths, FilesystemError>
FilesystemLocationResolver::resolvePathAndTo(const PluginCall& from) const {
  return resolvePair(from, "path");
}

std::expected<FilesystemLocationResolver::DualPaths, FilesystemError>
FilesystemLocationResolver::resolvePair(const PluginCall& from, const char* sourceKey) const {
  std::optional<std::string> fromPath = from.textOption(sourceKey);
  std::optional<std::string> toPath = from.textOption("to");
  if (!fromPath || !toPath) return std::unexpected(invalidInputFor(from));

  const MEVFILESearchPath dir = getSearchPath(from, "directory");
  // With {directory "DOCUMENTS"} and no "toDirectory", both ends are resolved below DOCUMENTS.
  const MEVFILESearchPath toDir = getSearchPath(from, "toDirectory", dir);

  auto source = service.fileManager->getFileURL(*fromPath, dir);
  // When both paths would be refused, the client sees the error of the source.
  if (!source) return std::unexpected(FilesystemError::invalidPath(*fromPath, source.error()));
  auto destination = service.fileManager->getFileURL(*toPath, toDir);
  if (!destination) {
    return std::unexpected(FilesystemError::invalidPath(*toPath, destination.error()));
  }
  return DualPaths{*std::move(source), *std::move(destination)};
}

}  // namespace mev
