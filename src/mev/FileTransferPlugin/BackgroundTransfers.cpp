/*
 * Queues background transfers, starts them within the limits, and reports each change to the
 * journal, the windows and the call that asked. A transfer goes from `enqueue` or `restore` to
 * `schedule`, which claims a slot and hands a `Launch` to the `starts_` queue; `launch` subscribes
 * to the stream, whose values and end come back through `onValue` and `onEnd`. Members change
 * entries under `mutex_` and note records in `outbox_`, then unlock before they send events,
 * cancel streams or settle calls. A run number on each start tells the callbacks of the current
 * run from late ones.
 */
#include "mev/FileTransferPlugin/BackgroundTransfers.h"

#include <algorithm>
#include <utility>

#include "mev/FileTransferPlugin/FileTransferManager.h"
#include "mev/FileTransferPlugin/FileTransferPlugin.h"
#include "mev/FileTransferPlugin/SendError.h"
#include "mev/FileTransferPlugin/StoredOptionsCall.h"
#include "mev/FileTransferPlugin/TransferControlOptions.h"
#include "mev/FileTransferPlugin/TusUploadOptions.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRPartialDownloads.h"
#include "mev/platform/bridge/JsonReader.h"
#include "mev/platform/foundation/Clock.h"
#include "mev/platform/streams/Sink.h"

namespace mev {

namespace {

using State = BackgroundTransferRecord::State;
using platform::URL;

// The journal is written while a transfer runs at most this often, or after this many bytes.
constexpr double saveInterval = 2.0;
constexpr std::int64_t saveBytes = std::int64_t{8} << 20;
// "transferState" events of a running transfer: at most two a second.
constexpr double eventInterval = 0.5;

// A URL that does not parse or has no host gives "", so all such transfers share one per-host
// count.
std::string hostOf(const std::string& url) {
  auto parsed = URL::parse(url);
  return parsed ? parsed->host().value_or("") : "";
}

// Text that does not parse, or parses to something other than an object, gives an empty object, so
// `launch` always has options to validate.
JsObject optionsOf(const std::string& text) {
  auto parsed = platform::bridge::JsonReader::parse(text);
  if (!parsed) return {};
  const JsObject* object = parsed->asObject();
  return object ? *object : JsObject{};
}

// What the call's rejection for `error` carries.
std::pair<std::string, std::string> rejectionOf(const platform::AnyError& error,
                                                const BackgroundTransferRecord& record) {
  // Runs the same `sendError` that settles real calls against a call that only captures, so the
  // journal holds the texts that function produces. Nothing reaches a window, which is why this
  // may run under the lock.
  StoredOptionsCall capture("", {});
  sendError(capture, error, record.url, record.path);
  return {capture.rejectionCode().value_or(""), capture.rejectionMessage().value_or("")};
}

// Reaches the window's call, so it is used only after `mutex_` has been released.
void settleFailure(const BackgroundTransfers::Caller& caller, const platform::AnyError& error) {
  sendError(*caller.call, error, caller.source, caller.target);
}

}  // namespace

std::shared_ptr<BackgroundTransfers> BackgroundTransfers::make(
    std::shared_ptr<const platform::FileManager> fileManager,
    std::shared_ptr<platform::net::TransferEngine> engine, Limits limits,
    std::shared_ptr<const platform::Logger> logger) {
  // `restore` and `schedule` cannot move into the constructor: `schedule` uses `weak_from_this`,
  // which stays empty until a shared pointer owns the object. `restore` runs first so that
  // `schedule` finds the journal's entries, and it needs no lock because nobody else has the
  // object yet.
  auto transfers = std::make_shared<BackgroundTransfers>(std::move(fileManager), std::move(engine),
                                                         limits, std::move(logger));
  transfers->restore();
  transfers->schedule();
  return transfers;
}

// `engine` is copied into the manager, not moved, because the initialisers of `ownPool_` and
// `starts_` still read it. `journal_` may be null after this; `enqueue` then opens it again,
// passing true.
BackgroundTransfers::BackgroundTransfers(std::shared_ptr<const platform::FileManager> fileManager,
                                         std::shared_ptr<platform::net::TransferEngine> engine,
                                         Limits limits,
                                         std::shared_ptr<const platform::Logger> logger)
    : fileManager_(std::move(fileManager)),
      logger_(logger ? std::move(logger) : platform::Logger::silent()),
      limits_(limits),
      manager_(std::make_shared<FileTransferManager>(fileManager_, engine)),
      ownPool_(engine ? nullptr : std::make_shared<platform::exec::ThreadPool>(1)),
      starts_(std::make_unique<platform::exec::SerialQueue>(engine ? engine->callbackPool()
                                                                   : ownPool_)),
      journal_(TransferJournal::open(fileManager_, logger_, false)) {}

// The pool stops last because the queue of starts runs on it. If the host has already called
// `shutdown`, the second call returns at once.
BackgroundTransfers::~BackgroundTransfers() {
  shutdown();
  if (ownPool_) ownPool_->shutdown();
}

// Every unfinished transfer is queued again; what was running goes on from what it has.
void BackgroundTransfers::restore() {
  if (!journal_) return;
  for (BackgroundTransferRecord& record : journal_->load()) {
    // New transfers must sort after the restored ones: a journal whose highest sequence is 7 makes
    // the next one 8.
    nextSequence_ = std::max(nextSequence_, record.sequence + 1);
    if (record.state == State::running || record.state == State::waiting) {
      record.state = State::queued;
    }
    Entry entry;
    // Read before the record is moved into the entry on the next line.
    entry.host = hostOf(record.url);
    entry.record = std::move(record);
    const std::string id = entry.record.id;
    entries_.insert_or_assign(id, std::move(entry));
  }
}

void BackgroundTransfers::addWindow(const std::shared_ptr<Bridge>& window) {
  std::lock_guard lock(windowsMutex_);
  std::erase_if(windows_, [](const auto& weak) { return weak.expired(); });
  windows_.push_back(window);
}

// An id can be used again once its transfer has ended; the new entry then replaces the old one.
// The check and the insertion share one lock, so two calls with the same id cannot both pass.
std::optional<FileTransferError> BackgroundTransfers::enqueue(BackgroundTransferRecord record,
                                                              Caller caller) {
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(record.id);
    if (found != entries_.end() && !found->second.record.ended()) {
      return FileTransferError::invalidParameters("A transfer with the id '" + record.id +
                                                  "' is already running.");
    }
    if (!journal_) journal_ = TransferJournal::open(fileManager_, logger_, true);
    record.sequence = nextSequence_++;
    record.state = State::queued;
    Entry entry;
    entry.host = hostOf(record.url);
    // Lets the first launch drop older partial data; `schedule` clears it once that launch is
    // made.
    entry.fresh = true;
    entry.caller = std::move(caller);
    entry.record = std::move(record);
    const std::string id = entry.record.id;
    auto [placed, added] = entries_.insert_or_assign(id, std::move(entry));
    save(placed->second);
    outbox_.push_back(placed->second.record);
  }
  flushEvents();
  schedule();
  return std::nullopt;
}

// Marks the entry first and cancels the stream afterwards. `onEnd` then finds `Stop::pause` and
// leaves the caller in the entry, so the same call gets the result after a resume.
bool BackgroundTransfers::pause(const std::string& id) {
  std::shared_ptr<MEVFLTRControlledTransfer> stopping;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    Entry& entry = found->second;
    const State state = entry.record.state;
    if (state != State::queued && state != State::running && state != State::waiting) {
      return false;
    }
    entry.record.state = State::paused;
    if (entry.active) {
      entry.stop = Stop::pause;
      // Still null while `launch` is creating the transfer; `launch` then sees the stop mark and
      // cancels it itself.
      stopping = entry.transfer;
    }
    save(entry);
    outbox_.push_back(entry.record);
  }
  flushEvents();
  // Outside the lock, because a stream that ended on this thread would enter `onEnd`, which locks
  // `mutex_` again.
  if (stopping) stopping->cancel();
  schedule();
  return true;
}

// Only puts the entry back in the queue. If the paused run is still ending, `active` is true and
// `schedule` passes over it; the `onEnd` of that run clears the flag and schedules again.
bool BackgroundTransfers::resume(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.record.state != State::paused) return false;
    found->second.record.state = State::queued;
    save(found->second);
    outbox_.push_back(found->second.record);
  }
  flushEvents();
  schedule();
  return true;
}

// Records the cancelled state at once, but settles the call in one of two places: here when no run
// is active, otherwise in `onEnd`. Moving the caller out of the entry keeps the two from both
// settling it.
bool BackgroundTransfers::cancel(const std::string& id) {
  std::shared_ptr<MEVFLTRControlledTransfer> stopping;
  std::optional<Caller> caller;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.record.ended()) return false;
    Entry& entry = found->second;
    const auto [code, message] = rejectionOf(FileTransferError::cancelled(), entry.record);
    entry.record.state = State::cancelled;
    entry.record.errorCode = code;
    entry.record.errorMessage = message;
    if (entry.active) {
      // The stream's end, with the cancel, settles the call.
      entry.stop = Stop::cancel;
      stopping = entry.transfer;
    } else {
      caller = std::move(entry.caller);
      entry.caller.reset();
    }
    save(entry);
    outbox_.push_back(entry.record);
  }
  flushEvents();
  if (stopping) stopping->cancel();
  if (caller) settleFailure(*caller, FileTransferError::cancelled());
  schedule();
  return true;
}

// Takes the entry out of the map and the journal at once and settles its call here, even while its
// run is still ending. No "transferState" event is sent for it.
bool BackgroundTransfers::remove(const std::string& id) {
  std::shared_ptr<MEVFLTRControlledTransfer> stopping;
  std::optional<Caller> caller;
  std::optional<BackgroundTransferRecord> gone;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    Entry entry = std::move(found->second);
    entries_.erase(found);
    if (journal_) journal_->remove(id);
    caller = std::move(entry.caller);
    if (entry.active) {
      // Its data goes once the run has stopped writing it.
      stopping = entry.transfer;
      // Keyed by run, not id, because the id is free for a new transfer from here on.
      leaving_.emplace(entry.run, entry.record);
    } else {
      gone = entry.record;
    }
  }
  if (stopping) stopping->cancel();
  if (caller) settleFailure(*caller, FileTransferError::cancelled());
  if (gone) discardKeptData(*gone);
  schedule();
  return true;
}

std::vector<BackgroundTransferRecord> BackgroundTransfers::list() const {
  std::vector<BackgroundTransferRecord> records;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) records.push_back(entry.record);
  }
  // The map is ordered by id, so the order of queueing has to be restored.
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  return records;
}

// The transfers lose their caller but stay listed. One resumed later reports only through the
// journal and the events.
void BackgroundTransfers::rejectPausedCalls(const void* window) {
  std::vector<Caller> callers;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
      if (entry.record.state != State::paused || !entry.caller) continue;
      if (entry.caller->window != window) continue;
      callers.push_back(std::move(*entry.caller));
      entry.caller.reset();
    }
  }
  for (const Caller& caller : callers) settleFailure(caller, FileTransferError::paused());
}

void BackgroundTransfers::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shuttingDown_) return;
    // Set before the streams are ended: `onValue`, `waitingChanged` and `onEnd` then leave the
    // entries alone, so the journal still says running or queued and `restore` queues them again.
    shuttingDown_ = true;
  }
  // Starts still queued find the shutdown and start nothing.
  starts_->stop();
  manager_->endTransfers();
  // What calls are left belong to windows that are gone; each is still settled once.
  std::vector<Caller> callers;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
      if (entry.caller) callers.push_back(std::move(*entry.caller));
      entry.caller.reset();
    }
  }
  for (const Caller& caller : callers) settleFailure(caller, FileTransferError::cancelled());
  notifyIdle();
}

// --- The queue ---------------------------------------------------------------------------------

bool BackgroundTransfers::startsBefore(const Entry& a, const Entry& b) const {
  // Priority 9 with sequence 12 goes before priority 5 with sequence 3; of two with priority 5,
  // sequence 3 goes before 4. Equal entries compare false, as `std::sort` requires.
  if (a.record.priority != b.record.priority) return a.record.priority > b.record.priority;
  return a.record.sequence < b.record.sequence;
}

// Counts what holds a slot, then walks the queued entries in start order and claims slots for
// those that fit. An entry becomes running under the same lock, so a second `schedule` on another
// thread cannot launch it twice.
void BackgroundTransfers::schedule() {
  std::vector<Launch> launches;
  {
    std::lock_guard lock(mutex_);
    if (shuttingDown_) return;
    int running = 0;
    std::map<std::string, int> perHost;
    std::vector<Entry*> waiting;
    for (auto& [id, entry] : entries_) {
      const State state = entry.record.state;
      if (state == State::running || state == State::waiting) {
        ++running;
        ++perHost[entry.host];
      } else if (state == State::queued && !entry.active) {
        waiting.push_back(&entry);
      }
    }
    // A paused run still ending holds its connection until it has.
    for (const auto& [id, entry] : entries_) {
      if (entry.active && entry.record.state != State::running &&
          entry.record.state != State::waiting) {
        ++perHost[entry.host];
      }
    }
    std::sort(waiting.begin(), waiting.end(),
              [this](const Entry* a, const Entry* b) { return startsBefore(*a, *b); });
    for (Entry* entry : waiting) {
      // A full total ends the walk, while a full host only skips the entry. With limits 6 and 4,
      // and four running to one host, a fifth to that host waits while a later one to another host
      // starts.
      if (running >= limits_.maxTransfers) break;
      if (perHost[entry->host] >= limits_.maxPerHost) continue;
      ++running;
      ++perHost[entry->host];
      entry->record.state = State::running;
      entry->record.errorCode.reset();
      entry->record.errorMessage.reset();
      // An upload counts from zero on every run; a download keeps showing the bytes it had until
      // its first progress.
      if (entry->record.kind == Action::upload) entry->record.bytes = 0;
      entry->active = true;
      entry->stop = Stop::none;
      entry->run = nextRun_++;
      save(*entry);
      outbox_.push_back(entry->record);
      // The launch carries its own copy of the record, so `launch` can read it without the lock.
      // `fresh` is copied before it is cleared, so a later run of this entry keeps its partial
      // data.
      launches.push_back({entry->record.id, entry->run, entry->record, entry->fresh});
      entry->fresh = false;
    }
  }
  flushEvents();
  for (Launch& each : launches) {
    // The weak pointer keeps a start still in the queue from holding this object alive.
    starts_->async([weak = weak_from_this(), each = std::move(each)] {
      if (auto self = weak.lock()) self->launch(each);
    });
  }
}

// Runs on the queue of starts, without the lock while it prepares and creates the transfer. The
// stored options go through the plug-in's validation as a `StoredOptionsCall`. Every failure to
// start goes to `onEnd`, which frees the slot and settles the caller as for a failed stream.
void BackgroundTransfers::launch(const Launch& launch) {
  {
    std::lock_guard lock(mutex_);
    if (shuttingDown_) return;
  }
  const Action kind = launch.record.kind;
  StoredOptionsCall call(kind == Action::download ? "downloadFile" : "uploadFile",
                         optionsOf(launch.record.options));
  // An error to begin with; each branch below replaces it.
  MEVFLTRManager::Controlled started =
      std::unexpected(MEVFLTRException::unknownError(std::nullopt));
  auto prepared = FileTransferPlugin::validateAndPrepare(call, kind);
  auto control = TransferControlOptions::read(call, kind);
  if (!prepared) {
    return onEnd(launch.id, launch.run, platform::streams::Completion::failure(prepared.error()));
  }
  if (!control) {
    return onEnd(launch.id, launch.run, platform::streams::Completion::failure(control.error()));
  }
  if (kind == Action::download) {
    // Kept data serves the next run after any stop; a new download that did not ask to resume
    // starts from nothing, as every download does.
    if (launch.fresh && !control->resume) discardKeptData(launch.record);
    // Set only after the test above, which needs the call's own choice.
    control->resume = true;
    started = manager_->startDownload(prepared->serverURL, prepared->fileURL, prepared->httpOptions,
                                      *control);
  } else if (auto tus = TusUploadOptions::read(call); tus && *tus) {
    // The upload's address is kept, so that after any stop it goes on from the server's offset.
    (*tus)->resume = true;
    started = manager_->startTusUpload(prepared->fileURL, prepared->serverURL, **tus,
                                       prepared->httpOptions, *control);
  } else {
    started = manager_->startUpload(prepared->fileURL, prepared->serverURL,
                                    FileTransferPlugin::uploadOptions(call, *prepared),
                                    prepared->httpOptions, *control);
  }
  if (!started) {
    return onEnd(launch.id, launch.run, platform::streams::Completion::failure(started.error()));
  }
  // Reserved before subscribing, because the completion handler captures the handle it has to
  // release.
  const SubscriptionHandles::Id handle = subscriptions_.reserve();
  std::weak_ptr<BackgroundTransfers> weak = weak_from_this();
  auto subscription = platform::streams::sink<MEVFLTRTransferResult>(
      *(*started)->publisher(),
      [weak, id = launch.id, run = launch.run, handle](platform::streams::Completion end) {
        if (auto self = weak.lock()) {
          self->onEnd(id, run, end);
          self->subscriptions_.release(handle);
        }
      },
      [weak, id = launch.id, run = launch.run](const MEVFLTRTransferResult& result) {
        if (auto self = weak.lock()) self->onValue(id, run, result);
      });
  subscriptions_.insert(handle, std::move(subscription));
  (*started)->onWaiting([weak, id = launch.id, run = launch.run](bool waiting) {
    if (auto self = weak.lock()) self->waitingChanged(id, run, waiting);
  });
  // A pause, cancel or removal during the start had no transfer to cancel and left only its mark.
  // Storing the transfer and reading the mark under one lock closes the gap: a stop before this
  // point is seen here, and a later one finds `transfer` set.
  bool stopNow = false;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(launch.id);
    if (found != entries_.end() && found->second.run == launch.run && found->second.active) {
      found->second.transfer = *started;
      stopNow = found->second.stop != Stop::none;
    } else {
      // The entry is gone, replaced or already finished; only a removed run still has to be
      // stopped.
      stopNow = leaving_.contains(launch.run);
    }
  }
  // Paused, cancelled or removed while it was being started.
  if (stopNow) (*started)->cancel();
}

// --- A run's stream ----------------------------------------------------------------------------

// A retry's wait is a state of its own; the retry makes the transfer running again.
void BackgroundTransfers::waitingChanged(const std::string& id, std::uint64_t run, bool waiting) {
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.run != run || shuttingDown_) return;
    Entry& entry = found->second;
    const State from = waiting ? State::running : State::waiting;
    // Drops a notice that no longer fits: when a transfer was paused during a retry's wait, the
    // end of that wait must not make it running again.
    if (entry.record.state != from) return;
    entry.record.state = waiting ? State::waiting : State::running;
    save(entry);
    outbox_.push_back(entry.record);
  }
  flushEvents();
}

// Handles both progress and the final result. Progress counts only while the state is running, so
// late values cannot disturb a paused or cancelled transfer. The final result is taken even when a
// pause came just before it: the transfer becomes done.
void BackgroundTransfers::onValue(const std::string& id, std::uint64_t run,
                                  const MEVFLTRTransferResult& result) {
  std::optional<Caller> caller;
  bool progressOnly = false;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.run != run || shuttingDown_) return;
    Entry& entry = found->second;
    if (const MEVFLTRProgressStatus* status = result.status()) {
      if (entry.record.state != State::running) return;
      entry.record.bytes = status->bytes;
      entry.record.total = status->lengthComputable ? status->contentLength : -1;
      const double now = platform::currentMediaTime();
      // Whichever comes first: with 4 MiB at the last save, the next is at 12 MiB, or after two
      // seconds on a slow link.
      if (now - entry.lastSaved >= saveInterval ||
          entry.record.bytes - entry.bytesSaved >= saveBytes) {
        save(entry);
      }
      if (now - entry.lastEvent >= eventInterval) {
        entry.lastEvent = now;
        outbox_.push_back(entry.record);
      }
      // Copied, since more values will follow; the final result below moves the caller out, so it
      // is used once. Progress to the caller is not thinned out as the journal and the events are.
      if (entry.caller) caller = entry.caller;
      progressOnly = true;
    } else {
      const MEVFLTRTransferComplete& data = *result.data();
      entry.record.state = State::done;
      entry.record.bytes = data.totalBytes;
      entry.record.total = data.totalBytes;
      entry.record.errorCode.reset();
      entry.record.errorMessage.reset();
      // Clearing this here frees the slot without waiting for the stream's end, and makes `onEnd`
      // pass over the entry when that end arrives.
      entry.active = false;
      entry.transfer.reset();
      save(entry);
      outbox_.push_back(entry.record);
      caller = std::move(entry.caller);
      entry.caller.reset();
    }
  }
  // Comes before `flushEvents`, which may run the `whenIdle` callbacks, so the caller has its
  // result before they do.
  if (caller) caller->onValue(result);
  flushEvents();
  // Progress frees no slot, so only a finished transfer makes another start possible.
  if (!progressOnly) schedule();
}

// Closes a run according to why it stopped. A removed run is found in `leaving_` and only its data
// is left to drop. Otherwise the entry must still belong to this run and be active, which rules
// out one that `onValue` has finished or a newer run under the same id.
void BackgroundTransfers::onEnd(const std::string& id, std::uint64_t run,
                                const platform::streams::Completion& end) {
  std::optional<Caller> caller;
  std::optional<BackgroundTransferRecord> gone;
  {
    std::lock_guard lock(mutex_);
    if (auto leaving = leaving_.find(run); leaving != leaving_.end()) {
      gone = std::move(leaving->second);
      leaving_.erase(leaving);
    }
    auto found = entries_.find(id);
    if (!gone && found != entries_.end() && found->second.run == run && !shuttingDown_ &&
        found->second.active) {
      Entry& entry = found->second;
      entry.active = false;
      entry.transfer.reset();
      if (const platform::AnyError* error = end.error()) {
        switch (entry.stop) {
          case Stop::pause:
            // The call stays pending; the data stays for the resume.
            break;
          case Stop::cancel:
          case Stop::remove:
            caller = std::move(entry.caller);
            entry.caller.reset();
            break;
          case Stop::none:
            failed(entry, *error);
            caller = std::move(entry.caller);
            entry.caller.reset();
            break;
        }
      }
      entry.stop = Stop::none;
    }
  }
  flushEvents();
  if (caller && end.error()) caller->onEnd(end);
  if (gone) discardKeptData(*gone);
  // Besides filling the freed slot, this starts a transfer that was resumed while its old run was
  // ending.
  schedule();
}

// Called with the lock held. It only records the failure; `onEnd` settles the caller after
// unlocking.
void BackgroundTransfers::failed(Entry& entry, const platform::AnyError& error) {
  const auto [code, message] = rejectionOf(error, entry.record);
  entry.record.state = State::failed;
  entry.record.errorCode = code;
  entry.record.errorMessage = message;
  save(entry);
  outbox_.push_back(entry.record);
}

// --- Helpers -----------------------------------------------------------------------------------

void BackgroundTransfers::save(Entry& entry) {
  // Called with the lock held. Both marks move on every save, so a state change also restarts the
  // interval that `onValue` measures.
  entry.lastSaved = platform::currentMediaTime();
  entry.bytesSaved = entry.record.bytes;
  if (journal_) journal_->save(entry.record);
}

void BackgroundTransfers::flushEvents() {
  {
    // Held from the swap until the last event is sent. Otherwise one thread could take "queued",
    // another take "running" and send it first. It is locked before `mutex_`, so callers must not
    // hold `mutex_`, and a window must not call back on this thread into a member that flushes.
    std::lock_guard order(emitMutex_);
    std::vector<BackgroundTransferRecord> records;
    {
      std::lock_guard lock(mutex_);
      records.swap(outbox_);
    }
    for (const auto& record : records) emitState(record);
  }
  // Every end, pause and cancel comes through here, after its state has been sent.
  notifyIdle();
}

bool BackgroundTransfers::busy() const {
  for (const auto& [id, entry] : entries_) {
    const State state = entry.record.state;
    if (state == State::queued || state == State::running || state == State::waiting) return true;
  }
  return false;
}

void BackgroundTransfers::whenIdle(std::function<void(bool atOnce)> then) {
  {
    std::lock_guard lock(mutex_);
    // Tested and stored under one lock, so the last transfer cannot end in between and leave the
    // waiter behind.
    if (!shuttingDown_ && busy()) {
      idleWaiters_.push_back(std::move(then));
      return;
    }
  }
  then(true);
}

void BackgroundTransfers::notifyIdle() {
  std::vector<std::function<void(bool)>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (idleWaiters_.empty() || (!shuttingDown_ && busy())) return;
    // The swap gives each waiter to one thread only. They run unlocked, so a waiter may call
    // `whenIdle` again.
    waiters.swap(idleWaiters_);
  }
  for (const auto& waiter : waiters) waiter(false);
}

void BackgroundTransfers::emitState(const BackgroundTransferRecord& record) {
  JsObject payload{{"id", record.id},
                   {"state", std::string(BackgroundTransferRecord::stateName(record.state))},
                   {"bytes", record.bytes},
                   {"total", record.total}};
  // Only a failure carries an error; a cancelled transfer's code and message stay in its record.
  if (record.state == State::failed) {
    payload["error"] = JsObject{{"code", record.errorCode.value_or("")},
                                {"message", record.errorMessage.value_or("")}};
  }
  // Strong references are collected under the lock and used after it, so sending does not hold up
  // `addWindow` and no window disappears midway.
  std::vector<std::shared_ptr<Bridge>> windows;
  {
    std::lock_guard lock(windowsMutex_);
    for (const auto& weak : windows_) {
      if (auto window = weak.lock()) windows.push_back(std::move(window));
    }
  }
  for (const auto& window : windows) window->emitEvent("FileTransfer", "transferState", payload);
}

// Does nothing for an upload or for a path that does not parse. Its callers run it without holding
// `mutex_`, so the file work does not block the other members.
void BackgroundTransfers::discardKeptData(const BackgroundTransferRecord& record) const {
  if (record.kind != Action::download) return;
  auto destination = URL::parse(record.path);
  if (!destination) return;
  MEVFLTRPartialDownloads(fileManager_)
      .discard(manager_->fileHelper->removeDuplicateSlashes(*destination));
}

}  // namespace mev
