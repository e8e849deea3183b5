#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mev/BridgeContract/Bridge.h"
#include "mev/BridgeContract/PluginCall.h"
#include "mev/FileTransferPlugin/BackgroundTransferRecord.h"
#include "mev/FileTransferPlugin/FileTransferError.h"
#include "mev/FileTransferPlugin/SubscriptionHandles.h"
#include "mev/FileTransferPlugin/TransferHandlers.h"
#include "mev/FileTransferPlugin/TransferJournal.h"
#include "mev/MEVFileTransferLib/MEVFLTRManager.h"
#include "mev/platform/exec/SerialQueue.h"
#include "mev/platform/exec/ThreadPool.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/log/Logger.h"
#include "mev/platform/net/TransferEngine.h"

namespace mev {

/// The application's background transfers: they belong to no window, are recorded in the
/// container's `TransferJournal`, and go on by themselves when the host starts again. The host
/// makes one and hands it to the "FileTransfer" plug-in of every window.
///
///   auto background = BackgroundTransfers::make(fileManager, engine, {6, 4}, logger);
///   background->enqueue(record, caller);        // queued, started when a slot is free
///   background->pause("a")   => true            // partial data kept, the call still pending
///   background->resume("a")  => true            // queued again, goes on from its bytes
///   background->list()       => the records, oldest first
///   background->shutdown();                     // before the engine ends; the journal keeps
///                                               // every unfinished one for the next start
///
/// The queue: at most `maxTransfers` run at once and at most `maxPerHost` to one host; a higher
/// priority starts first, equal ones in the order they were queued. Every state change, and while
/// one runs at most twice a second, is sent as "transferState" to every window added.
///
/// A download always keeps its partial data (as a resuming one does), so that a stop of any kind
/// leaves what it has; a new one that did not ask for "resume" drops what an earlier download to
/// its file kept, as any download does. An upload starts again from its first byte.
///
/// Thread rules: every member from any thread; the state is locked, and neither a transfer nor a
/// call nor a window is reached while the lock is held.
class BackgroundTransfers : public std::enable_shared_from_this<BackgroundTransfers> {
 public:
  struct Limits {
    int maxTransfers = 6;
    int maxPerHost = 4;
  };
  /// The window's side of a call: the call and its plug-in's handlers, which send its "progress"
  /// events and settle it.
  struct Caller {
    std::shared_ptr<PluginCall> call;
    TransferHandlers::ValueHandler onValue;
    TransferHandlers::CompletionHandler onEnd;
    /// The bridge of the window that made the call (compared, never followed).
    const void* window = nullptr;
    std::string source;
    std::string target;
  };

  /// Opens the journal of `fileManager`'s container and starts every unfinished transfer in it
  /// (a paused one stays paused).
  static std::shared_ptr<BackgroundTransfers> make(
      std::shared_ptr<const platform::FileManager> fileManager,
      std::shared_ptr<platform::net::TransferEngine> engine, Limits limits,
      std::shared_ptr<const platform::Logger> logger = nullptr);
  ~BackgroundTransfers();

  /// A window whose page hears of every background transfer from now on.
  void addWindow(const std::shared_ptr<Bridge>& window);

  /// Queues a new transfer (its record carries id, kind, url, path, priority and options); an
  /// error when a transfer with its id has not ended (an ended one is replaced).
  std::optional<FileTransferError> enqueue(BackgroundTransferRecord record, Caller caller);
  bool pause(const std::string& id);
  bool resume(const std::string& id);
  /// Cancels a transfer that has not ended; its call rejects with code 12.
  bool cancel(const std::string& id);
  /// Forgets a transfer and any data kept for it, cancelling it first when it has not ended.
  bool remove(const std::string& id);
  std::vector<BackgroundTransferRecord> list() const;
  /// The pending calls of `window`'s paused transfers are rejected with code 14 (its input has
  /// ended: nothing can resume them); the transfers stay paused.
  void rejectPausedCalls(const void* window);
  /// Runs `then` once no transfer is queued, running or waiting for a retry (paused ones do not
  /// count): at once, on this thread, when none is (`then(true)`), else on the thread that ended
  /// the last one (`then(false)`), or at `shutdown`. The end of a host's input waits so for the
  /// transfers it started or restored, as it waits for pending calls.
  void whenIdle(std::function<void(bool atOnce)> then);
  /// Ends the running transfers without recording an end: they go on at the next start.
  void shutdown();

  /// The limits as the host gave them.
  const Limits& limits() const { return limits_; }

  BackgroundTransfers(std::shared_ptr<const platform::FileManager> fileManager,
                      std::shared_ptr<platform::net::TransferEngine> engine, Limits limits,
                      std::shared_ptr<const platform::Logger> logger);

 private:
  enum class Stop { none, pause, cancel, remove };
  struct Entry {
    BackgroundTransferRecord record;
    std::optional<Caller> caller;
    std::string host;
    /// Made fresh by a call in this process (a restored one keeps what it had).
    bool fresh = false;
    /// A run is under way (from its start until its stream has ended).
    bool active = false;
    std::uint64_t run = 0;
    std::shared_ptr<MEVFLTRControlledTransfer> transfer;
    Stop stop = Stop::none;
    double lastSaved = 0;
    std::int64_t bytesSaved = 0;
    double lastEvent = 0;
  };
  struct Launch {
    std::string id;
    std::uint64_t run;
    BackgroundTransferRecord record;
    bool fresh;
  };

  void restore();
  /// Starts what the limits allow now. The starts run on the queue of starts: a transfer's own
  /// callbacks, which end one transfer and so make room for the next, must not start one.
  void schedule();
  void launch(const Launch& launch);
  void onValue(const std::string& id, std::uint64_t run, const MEVFLTRTransferResult& result);
  void waitingChanged(const std::string& id, std::uint64_t run, bool waiting);
  void onEnd(const std::string& id, std::uint64_t run, const platform::streams::Completion& end);
  /// The run failed to start or its stream failed, neither asked for.
  void failed(Entry& entry, const platform::AnyError& error);
  /// Sends the state changes noted while the lock was held, in order.
  void flushEvents();
  /// Whether a transfer is queued, running or waiting. Called with the lock held.
  bool busy() const;
  /// Hands the idle waiters their turn once nothing is busy.
  void notifyIdle();
  void emitState(const BackgroundTransferRecord& record);
  void save(Entry& entry);
  void discardKeptData(const BackgroundTransferRecord& record) const;
  bool startsBefore(const Entry& a, const Entry& b) const;

  const std::shared_ptr<const platform::FileManager> fileManager_;
  const std::shared_ptr<const platform::Logger> logger_;
  const Limits limits_;
  const std::shared_ptr<MEVFLTRManager> manager_;
  // Without an engine, a pool of its own for the queue of starts; stopped after the queue.
  const std::shared_ptr<platform::exec::ThreadPool> ownPool_;
  std::unique_ptr<platform::exec::SerialQueue> starts_;

  mutable std::mutex mutex_;
  std::unique_ptr<TransferJournal> journal_;
  std::map<std::string, Entry> entries_;
  // Waiting for no transfer to be queued or running (`whenIdle`).
  std::vector<std::function<void(bool)>> idleWaiters_;
  /// Removed transfers whose run is still ending, by run: their data goes once it has.
  std::map<std::uint64_t, BackgroundTransferRecord> leaving_;
  std::int64_t nextSequence_ = 1;
  std::uint64_t nextRun_ = 1;
  bool shuttingDown_ = false;
  SubscriptionHandles subscriptions_;
  std::vector<BackgroundTransferRecord> outbox_;
  std::mutex emitMutex_;

  mutable std::mutex windowsMutex_;
  std::vector<std::weak_ptr<Bridge>> windows_;
};

}  // namespace mev
