/*
 * Answers a call with the digest and the byte count of one file. start() reads the options and
 * posts a job; on the worker, hashFile() resolves and opens the file and digest() reads it through
 * the hasher. Failures travel back as values, so the job settles the call in one place, by reject
 * or by resolve.
 */
#include "mev/FilesystemPlugin/FileHashOperation.h"

#include <utility>

#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/FilesystemOperationExecutor.h"
#include "mev/FilesystemPlugin/PluginCallAccessors.h"

namespace mev {

namespace {

using platform::Digest;

std::expected<FileHashOperation::FileDigest, FilesystemError> hashFile(
    const FilesystemService& service, const platform::FileManager& files, const std::string& path,
    const MEVFILESearchPath& searchPath, Digest::Algorithm algorithm,
    const BackgroundWorkers& workers) {
  auto url = service.fileManager->getFileURL(path, searchPath);
  if (!url) return std::unexpected(FilesystemError::invalidPath(path, url.error()));
  const std::string urlText = url->absoluteString();
  // Tested before opening so that a missing file gets its own error with its URL. One that
  // vanishes between this test and the open is reported through mapError instead.
  if (!files.fileExists(*url)) {
    return std::unexpected(FilesystemError::fileNotFound(MEVFileMethod::hash, urlText));
  }
  auto failure = [&](const platform::AnyError& error) {
    return std::unexpected(
        FilesystemOperationExecutor::mapError(error, urlText, MEVFileMethod::hash));
  };
  auto file = files.openFile(*url, platform::FileAccessMode::read);
  if (!file) return failure(file.error());
  auto digest = FileHashOperation::digest(**file, algorithm, workers);
  (void)(*file)->close();  // read only: nothing to lose
  // Looked at only after the close, so a failed read closes the file too.
  if (!digest) return failure(digest.error());
  return std::move(*digest);
}

}  // namespace

void FileHashOperation::start(const FilesystemService& service,
                              std::shared_ptr<const platform::FileManager> fileManager,
                              BackgroundWorkers& workers, const std::shared_ptr<PluginCall>& call) {
  const auto path = call->textOption("path");
  // An absent or null option keeps sha256. A value that isn't text, or a name that isn't known,
  // empties the optional and is rejected below as invalid input.
  std::optional<Digest::Algorithm> algorithm = Digest::Algorithm::sha256;
  if (const JsValue* name = call->rawOption("algorithm"); name != nullptr && !name->isNull()) {
    algorithm = name->asString() ? Digest::algorithmNamed(*name->asString()) : std::nullopt;
  }
  if (!path || !algorithm) return reject(*call, FilesystemError::invalidInput(MEVFileMethod::hash));
  const MEVFILESearchPath searchPath = getSearchPath(*call, "directory");
  // The job runs after start() has returned, so it captures the service and options by value and
  // shares the call. Only `workers` is held by reference and has to outlive the job.
  workers.post([service, files = std::move(fileManager), &workers, call, path = *path, searchPath,
                algorithm = *algorithm] {
    auto digest = hashFile(service, *files, path, searchPath, algorithm, workers);
    if (!digest) return reject(*call, digest.error());
    call->setKeepAlive(false);
    call->resolve(JsObject{{"hash", std::move(digest->hex)}, {"size", digest->size}});
  });
}

platform::Result<FileHashOperation::FileDigest> FileHashOperation::digest(
    platform::FileHandle& file, Digest::Algorithm algorithm, const BackgroundWorkers& workers) {
  Digest digest(algorithm);
  platform::Data block;
  block.reserve(blockSize);
  std::uint64_t size = 0;
  for (;;) {
    if (workers.isStopping()) {
      return platform::fail(platform::Error::file(platform::FileErrorCode::readUnknown,
                                                  "The window ended before the hash was done."));
    }
    // No position is given, so each read goes on where the last one ended.
    if (auto read = file.readAt(block, blockSize, std::nullopt); !read) {
      return platform::fail(read.error());
    }
    // Only an empty block means the end; a short one is hashed like the others. With full reads,
    // 2.5 MiB arrives as 1, 1 and 0.5 MiB, then empty.
    if (block.empty()) break;
    digest.update(block);
    size += block.size();
  }
  return FileDigest{digest.finishHex(), size};
}

}  // namespace mev
