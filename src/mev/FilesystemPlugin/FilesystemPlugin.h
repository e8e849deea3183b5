#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mev/BridgeContract/BridgePlugin.h"
#include "mev/FilesystemPlugin/ArchiveProgress.h"
#include "mev/FilesystemPlugin/BackgroundWorkers.h"
#include "mev/FilesystemPlugin/DirectoryWatches.h"
#include "mev/FilesystemPlugin/FileHandleOperations.h"
#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/FilesystemOperation.h"
#include "mev/FilesystemPlugin/FilesystemService.h"
#include "mev/FilesystemPlugin/LegacyFilesystemImplementation.h"
#include "mev/FilesystemPlugin/RunningOperations.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev {

/// The "Filesystem" plug-in: reads, writes, lists, inspects, renames and copies files of the app's
/// sandbox for the web application. Every method reads its options, resolves its paths through a
/// `FilesystemLocationResolver` and lets a `FilesystemOperationExecutor` run one operation on the
/// service, which settles the call. Failures reject with "ZT-PLUG-FILE-%04d" codes.
///
///   readFile {path "a.txt", directory "DOCUMENTS", encoding "utf8"} => {"data": "hello"}
///   stat {} => rejected "The 'stat' input parameters aren't valid.", "ZT-PLUG-FILE-0005"
///
/// Thread rules: constructed, loaded and invoked on the bridge's calling thread; every method
/// settles its call (all chunks of a chunked read included) before it returns, but for
/// "downloadFile" and the file handle, hash and disk space methods, which settle on background
/// workers. The window's end (`onWindowClosed`, or the plug-in's end) stops that work: hashes
/// end at their next block and queued handle calls are rejected without touching the disk. Its
/// open file handles are closed (written data synchronised) when the plug-in goes, and the
/// destructor waits for the disk work still under way. Its directory watches ("watch") have one
/// reader of their own and end with the window, without a last event; extractions and
/// compressions run on the background workers and stop with them.
class FilesystemPlugin : public BridgePlugin {
 public:
  explicit FilesystemPlugin(std::shared_ptr<const platform::FileManager> fileManager);
  FilesystemPlugin(std::shared_ptr<Bridge> bridge, std::string pluginId, std::string pluginName,
                   std::shared_ptr<const platform::FileManager> fileManager);
  ~FilesystemPlugin() override;

  const std::string& registrationId() const override;
  const std::string& scriptName() const override;
  const std::vector<PluginMethodDescriptor>& methodTable() const override;

  /// Makes the service: a new `MEVFILEManager` over the file manager the plug-in was made with,
  /// replacing any service held before.
  void onLoad() override;
  /// The window is gone: its downloads are ended (`endDownloads`; the rejections go to no one)
  /// and its disk work stopped (see above); the handles stay until the plug-in goes.
  void onWindowClosed() override;
  /// Ends the running downloads (`endDownloads`).
  void onApplicationWillTerminate() override;
  bool invoke(const std::string& methodName, const std::shared_ptr<PluginCall>& call) override;

  /// The service; runs `onLoad` first when there is none. bridgeNotInitialised when there is
  /// still none afterwards.
  std::expected<FilesystemService, FilesystemError> getService();

  // --- Entry points, one per JavaScript method ----------------------------------------------
  void readFile(const std::shared_ptr<PluginCall>& call);
  void readFileInChunks(const std::shared_ptr<PluginCall>& call);
  void writeFile(const std::shared_ptr<PluginCall>& call);
  void appendFile(const std::shared_ptr<PluginCall>& call);
  void deleteFile(const std::shared_ptr<PluginCall>& call);
  void mkdir(const std::shared_ptr<PluginCall>& call);
  void rmdir(const std::shared_ptr<PluginCall>& call);
  void readdir(const std::shared_ptr<PluginCall>& call);
  void getUri(const std::shared_ptr<PluginCall>& call);
  void stat(const std::shared_ptr<PluginCall>& call);
  void rename(const std::shared_ptr<PluginCall>& call);
  void copy(const std::shared_ptr<PluginCall>& call);
  void checkPermissions(const std::shared_ptr<PluginCall>& call);
  void requestPermissions(const std::shared_ptr<PluginCall>& call);
  /// Settles later, on the download's session queue.
  void downloadFile(const std::shared_ptr<PluginCall>& call);
  /// Cuts the running "downloadFile" calls and joins their threads (each rejected "cancelled",
  /// its destination left as it was); later ones are cut as they start. For the host's exit,
  /// before the plug-ins are destroyed, and at the window's end.
  void endDownloads();

  // --- File handles, hashes and disk space: settled later, on the background workers --------
  void open(const std::shared_ptr<PluginCall>& call);
  void read(const std::shared_ptr<PluginCall>& call);
  void write(const std::shared_ptr<PluginCall>& call);
  void truncate(const std::shared_ptr<PluginCall>& call);
  void seek(const std::shared_ptr<PluginCall>& call);
  void close(const std::shared_ptr<PluginCall>& call);
  void hash(const std::shared_ptr<PluginCall>& call);
  void diskSpace(const std::shared_ptr<PluginCall>& call);

  // --- Watches and archives ------------------------------------------------------------------
  /// Settles at once; changes come later as "fileChange" events.
  void watch(const std::shared_ptr<PluginCall>& call);
  void unwatch(const std::shared_ptr<PluginCall>& call);
  /// Settled later, on the background workers.
  void extract(const std::shared_ptr<PluginCall>& call);
  void compress(const std::shared_ptr<PluginCall>& call);
  /// Stops the extractions and compressions of an "id": {"cancelled": whether one ran}.
  void cancel(const std::shared_ptr<PluginCall>& call);

  /// The most changes one "fileChange" batch of a watch holds; beyond it the watch sends a
  /// rescan instead. For the host's configuration, before the first watch.
  void setWatchBatchLimit(std::size_t changes) { watchBatchLimit_ = changes; }

  using SinglePathBuilder = std::function<FilesystemOperation(platform::URL)>;
  using DualPathBuilder = std::function<FilesystemOperation(platform::URL, platform::URL)>;

  /// Service, "path" resolution, the builder's operation, then a new executor runs it.
  /// Which of an operation's paths may not name the sandbox directory itself: removing,
  /// renaming or replacing Documents (say) through "" or "/" is refused as an invalid path, and
  /// so is writing a file or making a directory there (`notAsNewItem`: the path names no item).
  enum class SandboxDirectoryRule { allowed, notAsSource, notAsDestination, neither, notAsNewItem };
  void performSinglePathOperation(const std::shared_ptr<PluginCall>& call,
                                  const SinglePathBuilder& builder,
                                  SandboxDirectoryRule rule = SandboxDirectoryRule::allowed);
  /// The same with "from" and "to".
  void performDualPathOperation(const std::shared_ptr<PluginCall>& call,
                                const DualPathBuilder& builder, SandboxDirectoryRule rule);

 protected:
  /// The service as it stands, without loading it; for subclasses and tests.
  const std::optional<FilesystemService>& fileService() const { return fileService_; }
  void setFileService(std::optional<FilesystemService> service) {
    fileService_ = std::move(service);
  }

 private:
  /// The shared routine of "writeFile" and "appendFile".
  void writeOrAppend(const std::shared_ptr<PluginCall>& call, bool append);
  void runOperation(const FilesystemService& service, FilesystemOperation operation,
                    const std::shared_ptr<PluginCall>& call);

  /// Sends a plug-in event while the bridge is there, from any thread.
  ArchiveProgress::Emit eventSender() const;
  DirectoryWatches& watches();

  std::optional<LegacyFilesystemImplementation> legacyImplementation_;
  std::shared_ptr<const platform::FileManager> fileManager_;
  std::optional<FilesystemService> fileService_;
  RunningOperations operations_;
  // Declared in this order so that the handles are closed before the workers finish and go.
  std::unique_ptr<BackgroundWorkers> workers_;
  std::unique_ptr<FileHandleOperations> fileHandles_;
  std::size_t watchBatchLimit_ = DirectoryWatches::defaultMaxBatchChanges;
  std::mutex watchesMutex_;
  std::unique_ptr<DirectoryWatches> watches_;
};

}  // namespace mev
