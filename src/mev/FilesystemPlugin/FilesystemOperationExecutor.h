#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/FilesystemOperation.h"
#include "mev/FilesystemPlugin/FilesystemService.h"
#include "mev/MEVFilesystemLib/MEVFILEChunkPublisher.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/streams/AnyCancellable.h"

namespace mev {

/// Runs one `FilesystemOperation` on the service and settles the call: keep-alive false and one
/// resolve on success, one reject (code "ZT-PLUG-FILE-%04d") on failure. A chunked read resolves
/// once per chunk with keep-alive true, then {"data": ""} with keep-alive false, or rejects.
///
/// Made with std::make_shared, one per call; a chunked read's completion keeps it alive until the
/// stream has ended. Thread rules: the bridge's calling thread; every result is delivered before
/// `execute` returns.
class FilesystemOperationExecutor
    : public std::enable_shared_from_this<FilesystemOperationExecutor> {
 public:
  explicit FilesystemOperationExecutor(FilesystemService service);

  const FilesystemService service;
  /// Subscription handles of the chunked read; empty otherwise.
  std::vector<platform::streams::AnyCancellable> cancellables;

  void execute(FilesystemOperation operation, const std::shared_ptr<PluginCall>& call);

  /// The error of a failed operation, named after the operation's method and the absolute text of
  /// its URL (the source URL for rename and copy).
  static FilesystemError mapError(const platform::AnyError& error,
                                  const FilesystemOperation& forOperation);
  /// alreadyExists => directoryAlreadyExists(path);  notEmpty => cannotDeleteChildren;
  /// fileNotFound => fileNotFound(method, path);  missingParentFolder => parentDirectoryMissing;
  /// anything else => operationFailed(method, error).
  static FilesystemError mapError(const platform::AnyError& error, std::string withPath,
                                  MEVFileMethod andMethod);

  /// Subscribes to the chunk publisher with unlimited demand and forwards every chunk and the end
  /// to the call.
  void processFileInChunks(MEVFILEChunkPublisher& publisher,
                           FilesystemOperation::ReadFileInChunks operation,
                           const std::shared_ptr<PluginCall>& call);

  /// The chunk size of a base64 read: the next multiple of 3 above the size's multiple-of-3 part,
  /// so that full chunks join into the base64 of the whole range. Absent for sizes within 3 of
  /// INT64_MAX, where the rule overflows.
  ///   1024 => 1026;  3000 => 3003;  0 => 3;  4 => 6;  -4 => 0;  INT64_MAX - 2 => absent
  static std::optional<std::int64_t> base64AlignedChunkSize(std::int64_t chunkSize);

 private:
  void run(FilesystemOperation::ReadFile&& op, PluginCall& call);
  void run(FilesystemOperation::ReadFileInChunks&& op, const std::shared_ptr<PluginCall>& call);
  void run(FilesystemOperation::Readdir&& op, PluginCall& call);
  void run(FilesystemOperation::Stat&& op, PluginCall& call);
  void run(FilesystemOperation::GetUri&& op, PluginCall& call);
  void run(FilesystemOperation::Write&& op, PluginCall& call);
  void run(FilesystemOperation::Append&& op, PluginCall& call);
  void run(FilesystemOperation::Mkdir&& op, PluginCall& call);
  void run(FilesystemOperation::Rmdir&& op, PluginCall& call);
  void run(FilesystemOperation::Delete&& op, PluginCall& call);
  void run(FilesystemOperation::Rename&& op, PluginCall& call);
  void run(FilesystemOperation::Copy&& op, PluginCall& call);

  /// Keep-alive false, then resolve with `data` or with no value.
  static void settle(PluginCall& call, std::optional<JsObject> data = std::nullopt);
  /// Rejects with `mapError` of `error` for the method and the URL's absolute text.
  static void fail(PluginCall& call, const platform::AnyError& error, MEVFileMethod method,
                   const platform::URL& url);
};

}  // namespace mev
