/*
 * Watches directories and sends their changes to an emitter in batches. One watcher serves the
 * watches together: a job on a single-threaded queue waits for its changes, records them in the
 * watches concerned, moves batches that are due into outbox_, sends them and posts itself again.
 * mutex_ guards the watches, users_ and the outbox, and is held whenever the helpers from apply
 * onwards run; sending_ guards the emitting and silenced_. The two are taken one after the other,
 * not nested. endAll silences the emitter first, then lets the directories go.
 */
#include "mev/FilesystemPlugin/DirectoryWatches.h"

#include <algorithm>
#include <utility>

#include "mev/platform/foundation/UUID.h"

namespace mev {

namespace {

// The watched root is "", so its children get no leading slash: "" and "x" give "x", "a" and "x"
// give "a/x".
std::string joined(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

// The slash test keeps siblings apart: "a/bc" is not below "a/b". A directory is not below itself
// either.
bool isBelow(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() && path.starts_with(directory) &&
         path[directory.size()] == '/';
}

}  // namespace

// A limit of 0 is raised to 1, as with 0 the very first change would turn each batch into a
// rescan.
DirectoryWatches::DirectoryWatches(Emit emit, std::size_t maxBatchChanges)
    : emit_(std::move(emit)), maxBatchChanges_(std::max<std::size_t>(maxBatchChanges, 1)) {}

DirectoryWatches::~DirectoryWatches() {
  // This has to come first: shutdown joins the thread, and the reader may be sitting in a wait
  // without a timeout.
  endAll();
  reader_.reset();
  if (pool_) pool_->shutdown();
}

std::expected<std::string, FilesystemError> DirectoryWatches::watch(Opener open, bool recursive) {
  std::unique_lock lock(mutex_);
  // Once ending has begun, a new watch is refused with the same error as one too many.
  if (ending_ || watches_.size() >= maxWatches) {
    return std::unexpected(FilesystemError::tooManyWatches());
  }
  bool start = false;
  if (!watcher_) {
    auto made = platform::DirectoryWatcher::make();
    if (!made) {
      return std::unexpected(FilesystemError::operationFailed(MEVFileMethod::watch, made.error()));
    }
    watcher_ = std::move(*made);
    pool_ = std::make_shared<platform::exec::ThreadPool>(1);
    reader_ = std::make_unique<platform::exec::SerialQueue>(pool_);
    start = true;
  }
  auto tree = open();
  if (!tree) {
    return std::unexpected(FilesystemError::operationFailed(MEVFileMethod::watch, tree.error()));
  }
  const std::string id = platform::randomUUIDString();
  // The opener was called once above and now moves into the watch, which calls it again when a
  // directory appears in a recursive watch.
  Watch& watch = watches_.try_emplace(id, std::move(open), recursive).first->second;
  // With false, what is in the directory already is watched but not reported as created.
  if (auto failed = addDirectory(id, watch, *tree, "", false, Clock::now())) {
    // Nothing half-made: every directory watched so far is let go.
    while (!watch.directories.empty()) forget(id, watch, watch.directories.begin()->first);
    watches_.erase(id);
    return std::unexpected(*failed);
  }
  lock.unlock();
  if (start) reader_->async([this] { read(); });
  return id;
}

std::expected<void, FilesystemError> DirectoryWatches::unwatch(const std::string& watchId) {
  std::lock_guard lock(mutex_);
  auto found = watches_.find(watchId);
  if (found == watches_.end()) return std::unexpected(FilesystemError::unknownWatch());
  Watch& watch = found->second;
  while (!watch.directories.empty()) forget(watchId, watch, watch.directories.begin()->first);
  // Changes recorded but not yet flushed go with the watch and are not sent.
  watches_.erase(found);
  return {};
}

void DirectoryWatches::endAll() {
  {
    // Taking sending_ waits for a batch that is being sent. With silenced_ set, read sends nothing
    // more, so no event leaves after endAll has returned.
    std::lock_guard sending(sending_);
    silenced_ = true;
  }
  platform::DirectoryWatcher* watcher = nullptr;
  platform::exec::SerialQueue* reader = nullptr;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    for (auto& [id, watch] : watches_) {
      while (!watch.directories.empty()) forget(id, watch, watch.directories.begin()->first);
    }
    watches_.clear();
    outbox_.clear();
    watcher = watcher_.get();
    reader = reader_.get();
  }
  // No lock is held here, since read must take mutex_ after waking to see ending_ and return.
  if (watcher != nullptr) watcher->wake();
  if (reader != nullptr) reader->stop();
}

// --- The reader ---------------------------------------------------------------------------------

void DirectoryWatches::read() {
  std::optional<std::chrono::milliseconds> timeout;
  {
    std::lock_guard lock(mutex_);
    if (ending_) return;
    // With no batch waiting there is no timeout. The time left is rounded up: 0.4 ms rounded down
    // would be 0, and the reader would spin until the batch was due.
    if (auto due = nextDue()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
      timeout = std::max(left, std::chrono::milliseconds(0));
    }
  }
  // Waits without mutex_, so that watch and unwatch can go on meanwhile.
  auto changes = watcher_->wait(timeout);
  std::vector<Event> events;
  {
    std::lock_guard lock(mutex_);
    if (ending_) return;
    const auto now = Clock::now();
    if (changes) {
      for (const auto& change : *changes) apply(change, now);
    }
    // Comes after the changes are applied, so that the second half of a move that has just arrived
    // is paired before its batch leaves. It runs after a failed wait too, so what is due still
    // goes out.
    flushDue(now);
    events = takeOutbox();
  }
  {
    // mutex_ is free by now, so a slow emitter does not hold up watch or unwatch. silenced_ is
    // tested because endAll may have run between the two locks.
    std::lock_guard sending(sending_);
    if (silenced_) return;
    for (Event& event : events) emit_(event.name, std::move(event.data));
  }
  // A failing instance is not read again; its watches go quiet rather than spin.
  if (changes) reader_->async([this] { read(); });
}

std::vector<DirectoryWatches::Event> DirectoryWatches::takeOutbox() {
  std::vector<Event> events;
  events.swap(outbox_);
  return events;
}

void DirectoryWatches::apply(const platform::DirectoryWatcher::Change& change,
                             Clock::time_point now) {
  if (change.kind == Kind::overflowed) {
    // Changes were lost: every watch of the instance lists again.
    for (auto& [id, watch] : watches_) {
      // Pending moves are dropped too, as their second halves may be among the lost changes. Being
      // due now, the rescan goes out in this same round of read.
      watch.entries.clear();
      watch.entryOf.clear();
      watch.moves.clear();
      watch.rescan = true;
      watch.due = now;
    }
    return;
  }
  auto users = users_.find(change.number);
  if (users == users_.end()) return;
  // Copied, because applyTo can lead to forget, which changes or erases this set during the walk.
  const std::set<std::string> ids = users->second;
  for (const std::string& id : ids) {
    auto found = watches_.find(id);
    if (found == watches_.end()) continue;
    Watch& watch = found->second;
    auto directory = watch.directories.find(change.number);
    if (directory == watch.directories.end()) continue;
    // The same directory can be "" in one watch and "a/b" in another, so its path is looked up per
    // watch. It is copied because forget erases the map entry that holds it.
    const std::string below = directory->second;
    applyTo(id, watch, below, change, now);
    // Erased here and not in end, which works through a reference to the watch.
    if (watch.ended) watches_.erase(found);
  }
}

void DirectoryWatches::applyTo(const std::string& id, Watch& watch, const std::string& directory,
                               const platform::DirectoryWatcher::Change& change,
                               Clock::time_point now) {
  const std::string path = joined(directory, change.name);
  const bool descend = watch.recursive && change.isDirectory;
  switch (change.kind) {
    case Kind::created:
      record(watch, {"created", path, change.isDirectory, std::nullopt}, now);
      if (descend) addAppeared(id, watch, path, now);
      break;
    case Kind::deleted:
      record(watch, {"deleted", path, change.isDirectory, std::nullopt}, now);
      break;
    case Kind::modified:
      // The watched directory's own attributes are no change of an item in it.
      if (!change.name.empty()) {
        record(watch, {"modified", path, change.isDirectory, std::nullopt}, now);
      }
      break;
    case Kind::movedFrom:
      // Held back under its cookie until the matching arrival. If the batch is flushed first, the
      // item is reported as deleted and a later arrival counts as created.
      watch.moves[change.cookie] = PendingMove{path, change.isDirectory};
      // Nothing is recorded yet, so the batch must be given its time here; otherwise an item that
      // left for good might wait without a flush.
      if (!watch.due) watch.due = now + batchWindow;
      break;
    case Kind::movedTo: {
      auto from = watch.moves.find(change.cookie);
      // No departure waits under this cookie: the item came from elsewhere, or its departure was
      // flushed already.
      if (from == watch.moves.end()) {
        record(watch, {"created", path, change.isDirectory, std::nullopt}, now);
        if (descend) addAppeared(id, watch, path, now);
        break;
      }
      const std::string fromPath = from->second.path;
      watch.moves.erase(from);
      record(watch, {"renamed", path, change.isDirectory, fromPath}, now);
      // The directories moved along keep their numbers in the watcher; only the paths noted for
      // them change.
      if (descend) renameBelow(watch, fromPath, path);
      break;
    }
    case Kind::selfDeleted:
    case Kind::ended:
      // Only the root's end ends the watch. For a directory below it, selfDeleted does nothing
      // here and ended lets its number go.
      if (change.number == watch.rootNumber) {
        end(id, watch);
      } else if (change.kind == Kind::ended) {
        forget(id, watch, change.number);
      }
      break;
    case Kind::overflowed:
      break;
  }
}

void DirectoryWatches::record(Watch& watch, Entry entry, Clock::time_point now) {
  // The first change sets the time and later ones do not move it, so a steady stream of changes
  // cannot put a batch off.
  if (!watch.due) watch.due = now + batchWindow;
  if (watch.rescan) return;
  // Compared with the latest entry of the same path only: created, modified, modified leaves one
  // "created", while deleted, created leaves both in order.
  if (auto found = watch.entryOf.find(entry.path); found != watch.entryOf.end()) {
    const Entry& earlier = watch.entries[found->second];
    const bool same = earlier.kind == entry.kind && earlier.from == entry.from;
    const bool alreadyNew = entry.kind == "modified" && earlier.kind != "deleted";
    if (same || alreadyNew) return;
  }
  watch.entryOf[entry.path] = watch.entries.size();
  watch.entries.push_back(std::move(entry));
  // With a limit of 3 the fourth entry empties the list and asks for a rescan; entries after it
  // are dropped above until the flush.
  if (watch.entries.size() > maxBatchChanges_) {
    // Too many to send as changes: the page lists again instead.
    watch.entries.clear();
    watch.entryOf.clear();
    watch.rescan = true;
  }
}

// Lists the new directory as well as watching it, because items put there before its watch stood
// bring no change of their own. The result is dropped, as the directory may be gone again.
void DirectoryWatches::addAppeared(const std::string& id, Watch& watch,
                                   const std::string& directory, Clock::time_point now) {
  if (auto tree = watch.open()) (void)addDirectory(id, watch, *tree, directory, true, now);
}

// Watches a directory and, in a recursive watch, those below it, depth first. A failure at the
// root is returned; below it, a directory that cannot be opened is left out, so one vanished
// folder does not fail the watch. Reaching the watcher's limit is returned from any depth.
std::optional<FilesystemError> DirectoryWatches::addDirectory(const std::string& id, Watch& watch,
                                                              const platform::ItemTree& tree,
                                                              const std::string& directory,
                                                              bool reportContents,
                                                              Clock::time_point now) {
  const bool isRoot = directory.empty();
  auto failed = [&](const platform::AnyError& error) -> std::optional<FilesystemError> {
    if (!isRoot) return std::nullopt;
    return FilesystemError::operationFailed(MEVFileMethod::watch, error);
  };
  // Opened below the root without following a link: a link to a directory is never descended.
  auto opened = tree.openDirectory(directory);
  if (!opened) return failed(opened.error());
  bool limitReached = false;
  auto number = watcher_->add(*opened, limitReached);
  if (!number) {
    if (limitReached) return FilesystemError::tooManyWatches();
    return failed(number.error());
  }
  watch.directories[*number] = directory;
  users_[*number].insert(id);
  if (isRoot) watch.rootNumber = *number;
  if (!watch.recursive) return std::nullopt;
  // Listed after the directory was added to the watcher, so an item made in between is not missed.
  // If both bring the same creation into one batch, record keeps it once.
  auto names = tree.children(directory);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    const std::string child = joined(directory, name);
    auto item = tree.item(child);
    if (!item) continue;
    const bool isDirectory = item->type == platform::ItemTree::ItemType::directory;
    if (reportContents) record(watch, {"created", child, isDirectory, std::nullopt}, now);
    if (!isDirectory) continue;
    if (auto failure = addDirectory(id, watch, tree, child, reportContents, now);
        failure && failure->errorCase() == FilesystemError::Case::tooManyWatches) {
      return failure;
    }
  }
  return std::nullopt;
}

// Several watches can share a number, so the watcher lets it go only with its last user. The
// number is taken by value because callers pass the key of the very map entry erased here.
void DirectoryWatches::forget(const std::string& id, Watch& watch, int number) {
  watch.directories.erase(number);
  auto users = users_.find(number);
  if (users == users_.end()) return;
  users->second.erase(id);
  if (users->second.empty()) {
    users_.erase(users);
    watcher_->remove(number);
  }
}

void DirectoryWatches::dropBelow(const std::string& id, Watch& watch,
                                 const std::string& directory) {
  // Collected first, because forget erases from the map being walked.
  std::vector<int> numbers;
  for (const auto& [number, below] : watch.directories) {
    if (below == directory || isBelow(below, directory)) numbers.push_back(number);
  }
  for (int number : numbers) forget(id, watch, number);
}

// Renaming "a" to "b" turns "a" into "b" and "a/x" into "b" + "/x"; "ab" is left alone.
void DirectoryWatches::renameBelow(Watch& watch, const std::string& from, const std::string& to) {
  for (auto& [number, below] : watch.directories) {
    if (below == from) {
      below = to;
    } else if (isBelow(below, from)) {
      below = to + below.substr(from.size());
    }
  }
}

void DirectoryWatches::end(const std::string& id, Watch& watch) {
  // Flushed first, so that changes seen before the end are sent ahead of the "ended" event.
  flush(id, watch);
  outbox_.push_back({"fileChange", JsObject{{"watchId", id}, {"ended", true}}});
  while (!watch.directories.empty()) forget(id, watch, watch.directories.begin()->first);
  watch.ended = true;
}

void DirectoryWatches::flushDue(Clock::time_point now) {
  for (auto& [id, watch] : watches_) {
    if (watch.due && *watch.due <= now) flush(id, watch);
  }
}

void DirectoryWatches::flush(const std::string& id, Watch& watch) {
  // An item moved away with no arrival in the tree has left it: it is deleted, and no longer
  // watched, so that nothing outside the tree is reported.
  auto moves = std::move(watch.moves);
  // Cleared explicitly, since a moved-from map is left in an unspecified state.
  watch.moves.clear();
  // Done before rescan is tested, as these deletions can push the batch over its limit.
  for (const auto& [cookie, move] : moves) {
    record(watch, {"deleted", move.path, move.isDirectory, std::nullopt}, Clock::now());
    if (move.isDirectory) dropBelow(id, watch, move.path);
  }
  if (watch.rescan) {
    outbox_.push_back({"fileChange", JsObject{{"watchId", id}, {"rescan", true}}});
  } else if (!watch.entries.empty()) {
    JsArray changes;
    changes.reserve(watch.entries.size());
    for (Entry& entry : watch.entries) {
      JsObject change{{"kind", std::move(entry.kind)},
                      {"path", std::move(entry.path)},
                      {"isDirectory", entry.isDirectory}};
      if (entry.from) change.emplace("from", std::move(*entry.from));
      changes.emplace_back(std::move(change));
    }
    outbox_.push_back({"fileChange", JsObject{{"watchId", id}, {"changes", std::move(changes)}}});
  }
  watch.entries.clear();
  watch.entryOf.clear();
  watch.rescan = false;
  // Reset last, since record may have set it again in the loop above.
  watch.due.reset();
}

std::optional<DirectoryWatches::Clock::time_point> DirectoryWatches::nextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, watch] : watches_) {
    if (watch.due && (!next || *watch.due < *next)) next = watch.due;
  }
  return next;
}

}  // namespace mev
