#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mev/BridgeContract/JsValue.h"
#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/platform/exec/SerialQueue.h"
#include "mev/platform/exec/ThreadPool.h"
#include "mev/platform/foundation/DirectoryWatcher.h"
#include "mev/platform/foundation/ItemTree.h"

namespace mev {

/// The directory watches of one window, and their one reader: the "watch" and "unwatch" methods
/// and the "fileChange" events.
///
///   watches.watch(tree of Documents/inbox, true) => "3f2a…"   (the watch id)
///   a file written there => after 20 ms: fileChange {"watchId": "3f2a…", "changes":
///       [{"kind": "created", "path": "a.txt", "isDirectory": false}]}
///
/// Changes that come within `batchWindow` of a batch's first are sent together; repeated changes
/// of one item within a batch are one entry (a "modified" after its "created" adds nothing).
/// Paths are relative to the watched directory. A rename inside the tree is "renamed" with
/// "from"; an item moved out is "deleted", one moved in "created". A recursive watch adds
/// subdirectories as they appear (what they already hold is reported as created), never through
/// a link. When changes were lost (the kernel's queue overflowed, or a batch holds more than
/// `maxBatchChanges` entries) the watch sends {"watchId", "rescan": true} instead. The watched
/// directory removed or moved away ends the watch with {"watchId", "ended": true}.
///
/// One inotify instance and one reader per window: the reader is a job of a serial queue on a
/// pool of one thread, made at the first watch; it waits on the instance until a change comes or
/// a batch falls due, and queues itself again. `endAll` (the window's end) and destruction stop
/// it and join the thread; no event is sent after.
/// Thread rules: every member from any thread; events are sent from the reader only, in order.
class DirectoryWatches {
 public:
  using Emit = std::function<void(const std::string& eventName, JsObject data)>;
  static constexpr std::size_t maxWatches = 64;
  static constexpr std::chrono::milliseconds batchWindow{20};
  static constexpr std::size_t defaultMaxBatchChanges = 8192;

  explicit DirectoryWatches(Emit emit, std::size_t maxBatchChanges = defaultMaxBatchChanges);
  ~DirectoryWatches();
  DirectoryWatches(const DirectoryWatches&) = delete;
  DirectoryWatches& operator=(const DirectoryWatches&) = delete;

  /// Opens the watched directory as a tree, afresh each time: no descriptor of it is kept, for
  /// one held open would keep the kernel from telling of its removal until it is closed.
  using Opener = std::function<platform::Result<platform::ItemTree>()>;

  /// Starts watching the directory `open` gives; its id. tooManyWatches when the window holds
  /// `maxWatches` or the system's limit is reached (nothing of the watch stays).
  std::expected<std::string, FilesystemError> watch(Opener open, bool recursive);
  /// unknownWatch for an id this window does not hold.
  std::expected<void, FilesystemError> unwatch(const std::string& watchId);
  /// Ends every watch without a last event; later watches are refused as too many.
  void endAll();

 private:
  using Clock = std::chrono::steady_clock;
  using Kind = platform::DirectoryWatcher::Kind;

  struct Entry {
    std::string kind;
    std::string path;
    bool isDirectory = false;
    std::optional<std::string> from;
  };
  struct PendingMove {
    std::string path;
    bool isDirectory = false;
  };
  struct Watch {
    Watch(Opener opener, bool isRecursive) : open(std::move(opener)), recursive(isRecursive) {}

    Opener open;
    bool recursive = false;
    int rootNumber = -1;
    std::map<int, std::string> directories;  // watch number => directory below the root
    std::vector<Entry> entries;
    std::map<std::string, std::size_t> entryOf;  // path => index of its entry in this batch
    std::map<std::uint32_t, PendingMove> moves;  // cookie => an item moved from here
    std::optional<Clock::time_point> due;
    bool rescan = false;
    bool ended = false;
  };
  struct Event {
    std::string name;
    JsObject data;
  };

  void read();
  /// Moves the events gathered so far out, for sending outside the lock.
  std::vector<Event> takeOutbox();
  void apply(const platform::DirectoryWatcher::Change& change, Clock::time_point now);
  void applyTo(const std::string& id, Watch& watch, const std::string& directory,
               const platform::DirectoryWatcher::Change& change, Clock::time_point now);
  void record(Watch& watch, Entry entry, Clock::time_point now);
  /// Watches `directory` (below the root) and, for a recursive watch, every directory in it;
  /// with `reportContents` what it holds is recorded as created. Fails when the directory itself
  /// cannot be watched, or the system's limit of watches is reached; a subdirectory that went
  /// away meanwhile is passed over.
  std::optional<FilesystemError> addDirectory(const std::string& id, Watch& watch,
                                              const platform::ItemTree& tree,
                                              const std::string& directory, bool reportContents,
                                              Clock::time_point now);
  /// `addDirectory` for a directory that appeared in a recursive watch.
  void addAppeared(const std::string& id, Watch& watch, const std::string& directory,
                   Clock::time_point now);
  void forget(const std::string& id, Watch& watch, int number);
  void dropBelow(const std::string& id, Watch& watch, const std::string& directory);
  void renameBelow(Watch& watch, const std::string& from, const std::string& to);
  void end(const std::string& id, Watch& watch);
  void flushDue(Clock::time_point now);
  void flush(const std::string& id, Watch& watch);
  std::optional<Clock::time_point> nextDue() const;

  const Emit emit_;
  const std::size_t maxBatchChanges_;
  std::mutex mutex_;
  std::unique_ptr<platform::DirectoryWatcher> watcher_;
  std::shared_ptr<platform::exec::ThreadPool> pool_;
  std::unique_ptr<platform::exec::SerialQueue> reader_;
  std::map<std::string, Watch> watches_;
  std::map<int, std::set<std::string>> users_;  // watch number => ids of the watches using it
  std::vector<Event> outbox_;
  bool ending_ = false;
  // Held while events are sent, so that none is sent once `endAll` has returned.
  std::mutex sending_;
  bool silenced_ = false;
};

}  // namespace mev
