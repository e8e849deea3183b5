/*
 * Answers a disk space call in two stages. The calling thread only reads the "directory" option; a
 * posted job then turns it into a URL, checks that the directory exists and asks the file manager
 * for the volume's figures. Each stage of the job that fails rejects the call and returns, so the
 * call is settled once.
 */
#include "mev/FilesystemPlugin/DiskSpaceOperation.h"

#include <utility>

#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/FilesystemOperationExecutor.h"
#include "mev/FilesystemPlugin/PluginCallAccessors.h"

namespace mev {

namespace {

/// The directory asked for: the container without a "directory" (or with an empty one), else the
/// sandbox directory it names.
std::expected<platform::URL, FilesystemError> directoryOf(
    const FilesystemService& service, const platform::FileManager& files,
    const std::optional<MEVFILESearchPath>& searchPath) {
  if (!searchPath) return platform::URL::fileURL(files.containerPath(), true);
  // The empty path asks for the search path's own directory rather than an item in it.
  auto url = service.fileManager->getFileURL("", *searchPath);
  if (!url) return std::unexpected(FilesystemError::invalidPath("", url.error()));
  return std::move(*url);
}

platform::Result<platform::VolumeSpace> volumeSpace(const platform::FileManager& files,
                                                    const platform::URL& url) {
  return files.volumeSpace(url);
}

}  // namespace

void DiskSpaceOperation::start(const FilesystemService& service,
                               std::shared_ptr<const platform::FileManager> fileManager,
                               BackgroundWorkers& workers,
                               const std::shared_ptr<PluginCall>& call) {
  std::optional<MEVFILESearchPath> searchPath;
  // Tested before `getSearchPath` is called, so that a missing or empty option leaves `searchPath`
  // unset, which `directoryOf` takes to mean the container.
  if (!call->textOption("directory").value_or("").empty()) {
    searchPath = getSearchPath(*call, "directory");
  }
  // The job holds its own copy of `service` and shares ownership of the file manager and the call,
  // since it may run after `start` has returned.
  workers.post([service, files = std::move(fileManager), call, searchPath] {
    auto url = directoryOf(service, *files, searchPath);
    if (!url) return reject(*call, url.error());
    const std::string urlText = url->absoluteString();
    // Checked before the volume is queried, so that a directory not yet created is reported as
    // file not found and not through `mapError`.
    if (!files->fileExists(*url)) {
      return reject(*call, FilesystemError::fileNotFound(MEVFileMethod::diskSpace, urlText));
    }
    auto space = volumeSpace(*files, *url);
    if (!space) {
      return reject(*call, FilesystemOperationExecutor::mapError(space.error(), urlText,
                                                                 MEVFileMethod::diskSpace));
    }
    call->setKeepAlive(false);
    call->resolve(
        JsObject{{"total", space->total}, {"free", space->free}, {"available", space->available}});
  });
}

}  // namespace mev
