#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mev/BridgeContract/BridgePlugin.h"
#include "mev/FileTransferPlugin/Action.h"
#include "mev/FileTransferPlugin/BackgroundTransfers.h"
#include "mev/FileTransferPlugin/FileTransferError.h"
#include "mev/FileTransferPlugin/RunningTransfers.h"
#include "mev/FileTransferPlugin/SubscriptionHandles.h"
#include "mev/FileTransferPlugin/TransferHandlers.h"
#include "mev/FileTransferPlugin/TransferPreparationData.h"
#include "mev/MEVFileTransferLib/MEVFLTRHttpOptions.h"
#include "mev/MEVFileTransferLib/MEVFLTRManager.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferResult.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/streams/Completion.h"

namespace mev {

/// The "FileTransfer" plug-in: downloads a URL into a local file and uploads a local file to a
/// URL for the web application, with throttled "progress" events.
///
///   downloadFile {url "http://h/f", path "file:///C/Documents/f", progress true}
///     => events "progress" {type "download", url, bytes, contentLength, lengthComputable}
///        at most one per 0.1 s, then a final one, then resolved {"path": "/C/Documents/f"}
///   uploadFile {url "http://h/up", path "file:///C/Documents/f"}
///     => resolved {"bytesSent": 216, "responseCode": "201", "response": "...", "headers": {...}}
///   downloadFile {} => rejected "URL to connect to is either null or empty.", "ZT-PLUG-FLTR-0005"
///   uploadFile {url "http://h/files/", path, protocol "tus", id "u", resume true}
///     => resolved {"url": "http://h/files/abc", "bytes": 216, "responseCode": "204",
///        "response": ""}; cancel {id "u", terminate true} also ends the upload at the server
///   downloadFile {url, path, id "a", resume true, retry {count 3}, checksum {...}}
///     => events carry "id": "a"; cancel {id "a"} => {"cancelled": true}, and the download
///        rejects "The transfer was cancelled.", "ZT-PLUG-FLTR-0012", its bytes kept for a resume
///
/// A method checks its options, starts the transfer and returns; the call is settled later by
/// the transfer's handlers, or at once through `sendError` when the transfer cannot start. Its
/// transfers reach files through the file manager it is made with.
///
/// Make it with std::make_shared (as the bridge does). The handlers of a running transfer share
/// `TransferHandlers` with it and do not hold the plug-in: its owner's last reference ends it on
/// the owner's thread, never on one of the transfer engine's (which a plug-in with an engine of
/// its own could not join), and its end ends the transfers still running, each call rejected as
/// `endTransfers` says.
///
/// Thread rules: constructed and invoked on the bridge's calling thread, which alone touches
/// `manager`. The handlers run on each transfer's own serial queue, so handlers of different
/// transfers run in parallel; they share only the progress throttle (an atomic) and the handle
/// set (locked). Events and results are handed to the bridge from the transfer's thread.
class FileTransferPlugin : public BridgePlugin,
                           public std::enable_shared_from_this<FileTransferPlugin> {
 public:
  using MediaClock = TransferHandlers::MediaClock;
  using ValueHandler = TransferHandlers::ValueHandler;
  using CompletionHandler = TransferHandlers::CompletionHandler;

  /// The shortest time between two "progress" events of this plug-in, in seconds.
  static constexpr double progressUpdateInterval = TransferHandlers::progressUpdateInterval;

  explicit FileTransferPlugin(std::shared_ptr<const platform::FileManager> fileManager);
  FileTransferPlugin(std::shared_ptr<Bridge> bridge, std::string pluginId, std::string pluginName,
                     std::shared_ptr<const platform::FileManager> fileManager);
  /// As above, reading `clock` instead of the platform's media clock (for tests).
  FileTransferPlugin(std::shared_ptr<Bridge> bridge, std::string pluginId, std::string pluginName,
                     std::shared_ptr<const platform::FileManager> fileManager, MediaClock clock);
  ~FileTransferPlugin() override;

  const std::string& registrationId() const override;
  const std::string& scriptName() const override;
  const std::vector<PluginMethodDescriptor>& methodTable() const override;
  bool invoke(const std::string& methodName, const std::shared_ptr<PluginCall>& call) override;

  // --- Entry points, one per JavaScript method ----------------------------------------------
  void downloadFile(const std::shared_ptr<PluginCall>& call);
  void uploadFile(const std::shared_ptr<PluginCall>& call);
  /// {"id"} => {"cancelled": true} when a running transfer of this window had that id (its call
  /// then rejects with 12), else {"cancelled": false}. With "terminate": true an upload to a tus
  /// server is also ended there (and not kept for a resume).
  void cancel(const std::shared_ptr<PluginCall>& call);
  /// {} => {"transfers": [{"id", "kind", "url", "path", "state", "bytes", "total", "priority",
  /// "segments", "error"?}]}: the application's background transfers, oldest first.
  void listTransfers(const std::shared_ptr<PluginCall>& call);
  /// {"id"} => {"paused": true} when a background transfer that had not ended was paused.
  void pause(const std::shared_ptr<PluginCall>& call);
  /// {"id"} => {"resumed": true} when a paused background transfer was queued again.
  void resume(const std::shared_ptr<PluginCall>& call);
  /// {"id"} => {"removed": true} when a background transfer's record (and kept data) was
  /// forgotten, cancelled first when it had not ended.
  void removeTransfer(const std::shared_ptr<PluginCall>& call);

  /// The application's background transfers, which "background": true hands its transfers to;
  /// without them such a call is refused (code 4). This window hears of them from now on.
  void setBackgroundTransfers(std::shared_ptr<BackgroundTransfers> background);
  /// The client's input has ended: the calls of its paused background transfers are rejected.
  void onEndOfInput() override;

  /// The window is gone: every transfer it started is cancelled (a call with an id is rejected
  /// with code 12, any other as `endTransfers` rejects it), its destination left as it was; the
  /// rejections go to no one.
  void onWindowClosed() override;
  /// Ends the running transfers (`endTransfers`).
  void onApplicationWillTerminate() override;

  // --- Preparation ---------------------------------------------------------------------------
  /// The call's options checked and converted, in this order: "url" present (5, null or empty),
  /// "url" a URL (5, invalid server URL), "path" present (4, "Path is required."), "path" a URL
  /// (4, "Path is invalid."); then the options that cannot fail, with their defaults. An upload
  /// may give "files" in place of "path" (`UploadFilesOption`): the first file stands for "path".
  static std::expected<TransferPreparationData, FileTransferError> validateAndPrepare(
      const PluginCall& call, Action action);
  /// Strings, and the string elements of arrays (in order; a key whose array keeps none is left
  /// out); values of every other kind are left out.
  ///   {a: "1", b: ["x", 2, "y"], c: 3, d: []} => {a: [1], b: [x, y]}
  static MEVFLTRHttpOptions::Params extractParams(const JsObject& from);
  /// The entries whose value is a string.   {A: "1", B: 2} => {A: 1}
  static MEVFLTRHttpOptions::Headers extractHeaders(const JsObject& from);
  /// The upload options of a checked call: "chunkedMode", "mimeType", "fileKey", and the request
  /// parameters as form fields.
  static MEVFLTRUploadOptions uploadOptions(const PluginCall& call,
                                            const TransferPreparationData& prepared);

  // --- Handlers of a transfer's stream -------------------------------------------------------
  /// The value handler: throttled "progress" events for `ongoing` values (when tracked); for the
  /// `complete` value a final event (when tracked, never throttled) and the call's resolution.
  ValueHandler handleReceiveValue(std::shared_ptr<PluginCall> call, Action type, std::string url,
                                  std::string path, bool shouldTrackProgress);
  /// As above for a transfer with the caller's `id` (a sixth key "id" of its events, when given),
  /// whose `slot` among the running transfers is let go before the call is settled.
  ValueHandler handleReceiveValue(std::shared_ptr<PluginCall> call, Action type, std::string url,
                                  std::string path, bool shouldTrackProgress,
                                  std::optional<std::string> id,
                                  std::optional<RunningTransfers::Slot> slot);
  /// The completion handler: a failure rejects the call through `sendError` with `source` and
  /// `target`; the finished end does nothing (the `complete` value settled the call).
  CompletionHandler handleCompletion(std::shared_ptr<PluginCall> call, std::string source,
                                     std::string target);
  CompletionHandler handleCompletion(std::shared_ptr<PluginCall> call, std::string source,
                                     std::string target,
                                     std::optional<RunningTransfers::Slot> slot);

  /// Ends every running transfer of this plug-in at once and joins their threads: each call is
  /// rejected as a cancelled transfer is (code "ZT-PLUG-FLTR-0011") before this returns. For the
  /// host's exit, before the plug-ins are destroyed, and at the window's end.
  void endTransfers();

  /// When the last "progress" event went out (the construction time before the first).
  double lastProgressReportTime() const { return handlers_->lastProgressReportTime(); }
  /// The subscription handles of the transfers still running.
  const SubscriptionHandles& cancellables() const { return handlers_->cancellables(); }

 protected:
  /// The manager of every transfer, made over the plug-in's file manager at the first one; tests
  /// put a manager of their own here.
  virtual std::shared_ptr<MEVFLTRManager> makeManager() const;

  const std::shared_ptr<const platform::FileManager>& fileManager() const { return fileManager_; }

 private:
  std::shared_ptr<MEVFLTRManager> manager();
  /// Starts a checked transfer with the caller's id and control options, subscribes its
  /// handlers and records it as running; a failure is sent as the call's rejection.
  void startControlled(const std::shared_ptr<PluginCall>& call, Action action,
                       TransferPreparationData prepared);
  void startPlain(const std::shared_ptr<PluginCall>& call, Action action,
                  TransferPreparationData prepared);
  /// Starts a checked upload to a tus server as `startControlled` starts a transfer.
  void startTus(const std::shared_ptr<PluginCall>& call, TransferPreparationData prepared,
                MEVFLTRTusOptions tus);
  /// Hands a checked transfer with an id to the application's background transfers.
  void startBackground(const std::shared_ptr<PluginCall>& call, Action action,
                       const TransferPreparationData& prepared, const std::string& id,
                       int priority);
  /// The id of an id-only call, or its rejection (code 4) sent.
  std::optional<std::string> requiredId(const std::shared_ptr<PluginCall>& call);

  std::shared_ptr<const platform::FileManager> fileManager_;
  // Made by the first call on the bridge's thread, ended from wherever the window's end is seen.
  std::mutex managerMutex_;
  std::shared_ptr<MEVFLTRManager> manager_;
  // Shared with the handlers of its transfers, which hold no reference to the plug-in itself.
  const std::shared_ptr<TransferHandlers> handlers_;
  std::shared_ptr<BackgroundTransfers> background_;
};

}  // namespace mev
