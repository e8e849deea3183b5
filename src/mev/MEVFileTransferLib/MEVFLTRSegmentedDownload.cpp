/*
 * Downloads one file over several parallel HTTP range requests that write into one preallocated
 * file, then renames it over the destination. The first request starts as a plain download, and
 * its answer either turns it into the first range or leaves it plain. Ranges are then added by
 * splitting the largest running one, each end comes back through `rangeEnded`, and `endIfIdle`
 * settles the outcome once no segment is left. `mutex_` guards the segments and done ranges,
 * `publishing_` orders what the stream receives. The first task must be handed over with
 * `setFirstTask` before its answer arrives, or the download stays plain.
 */
#include "mev/MEVFileTransferLib/MEVFLTRSegmentedDownload.h"

#include <algorithm>
#include <cctype>

#include "mev/MEVFileTransferLib/Delegates/MEVFLTRBaseDelegate.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRExceptionsMapper.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResumedAnswer.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRRetryPolicy.h"
#include "mev/platform/foundation/Clock.h"
#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/FileHandle.h"

namespace mev {

using platform::net::ByteRangeTarget;
using platform::net::HTTPURLResponse;
using platform::net::URLSession;
using platform::net::URLSessionDownloadTask;
using platform::net::URLSessionTask;
using SegmentTargetResult = platform::Result<std::shared_ptr<ByteRangeTarget>>;

namespace {

// Bytes hashed between two looks at the cancel flag: 1 << 20 is 1,048,576, so a cancel waits for
// one block at most, whatever the size of the file.
constexpr std::uint64_t wholeFileDigestBlock = 1 << 20;

// The header's value is compared without regard to case, so "Bytes" passes, while "none" or a
// missing header means no split. The cast to unsigned char is needed because `tolower` is
// undefined for negative values.
bool acceptsByteRanges(const HTTPURLResponse& answer) {
  auto accepted = answer.value("Accept-Ranges");
  if (!accepted) return false;
  std::string lower = *accepted;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("bytes") != std::string::npos;
}

// The answer's field of the validator's kind, when it has one, names the same.
bool sameValidator(const HTTPURLResponse& answer, const std::string& validator) {
  // An entity tag starts with a quote or with W/, anything else is taken for a date. An answer
  // without the field passes, since silence contradicts nothing; a different value does not.
  const bool entityTag = validator.starts_with('"') || validator.starts_with("W/");
  auto carried = answer.value(entityTag ? "ETag" : "Last-Modified");
  return !carried || *carried == validator;
}

}  // namespace

// --- The delegates -----------------------------------------------------------------------------

/// The first request's: the plain download's until its answer has become the first range.
class MEVFLTRSegmentedDownload::FirstDelegate final : public platform::net::URLSessionDelegate {
 public:
  // Holds the download strongly, so it lives at least as long as this delegate. The switch from
  // `plain_` to the download is one-way, as `segmented_` is never set back to false.
  FirstDelegate(std::shared_ptr<MEVFLTRSegmentedDownload> owner,
                std::shared_ptr<platform::net::URLSessionDelegate> plain)
      : owner_(std::move(owner)), plain_(std::move(plain)) {}

  void willPerformHTTPRedirection(URLSession& session, URLSessionTask& task,
                                  const HTTPURLResponse& response,
                                  platform::net::URLRequest newRequest,
                                  RedirectHandler completionHandler) override {
    plain_->willPerformHTTPRedirection(session, task, response, std::move(newRequest),
                                       std::move(completionHandler));
  }
  void didWriteData(URLSession& session, URLSessionDownloadTask& task, std::int64_t written,
                    std::int64_t total, std::int64_t expected) override {
    // The numbers passed in describe this one task, so once segmented they are ignored and the
    // download sums over its ranges instead.
    if (owner_->isSegmented()) return owner_->progress();
    plain_->didWriteData(session, task, written, total, expected);
  }
  void didFinishDownloadingTo(URLSession& session, URLSessionDownloadTask& task,
                              const platform::URL& location) override {
    // Once segmented, the bytes are already in the shared file, so there is no body for the plain
    // delegate to move into place.
    if (!owner_->isSegmented()) plain_->didFinishDownloadingTo(session, task, location);
  }
  void didCompleteWithError(URLSession& session, URLSessionTask& task,
                            std::optional<platform::AnyError> error) override {
    // Exactly one side hears of the end: the plain delegate would otherwise publish a result while
    // other ranges still run.
    if (owner_->isSegmented()) return owner_->rangeEnded(task, error);
    plain_->didCompleteWithError(session, task, std::move(error));
  }

 private:
  const std::shared_ptr<MEVFLTRSegmentedDownload> owner_;
  const std::shared_ptr<platform::net::URLSessionDelegate> plain_;
};

/// The ranges' session's: follows redirects, reports to the download.
class MEVFLTRSegmentedDownload::RangeDelegate final : public platform::net::URLSessionDelegate {
 public:
  explicit RangeDelegate(std::shared_ptr<MEVFLTRSegmentedDownload> owner)
      : owner_(std::move(owner)) {}

  void didWriteData(URLSession&, URLSessionDownloadTask&, std::int64_t, std::int64_t,
                    std::int64_t) override {
    // The arguments cover a single range and are left unused; `progress` works out the whole
    // file's count.
    owner_->progress();
  }
  void didCompleteWithError(URLSession&, URLSessionTask& task,
                            std::optional<platform::AnyError> error) override {
    owner_->rangeEnded(task, error);
  }

 private:
  const std::shared_ptr<MEVFLTRSegmentedDownload> owner_;
};

// --- Starting ----------------------------------------------------------------------------------

std::shared_ptr<platform::net::URLSessionDelegate> MEVFLTRSegmentedDownload::firstDelegate(
    std::shared_ptr<platform::net::URLSessionDelegate> plain) {
  return std::make_shared<FirstDelegate>(shared_from_this(), std::move(plain));
}

std::function<SegmentTargetResult(const HTTPURLResponse&)>
MEVFLTRSegmentedDownload::firstAnswerHook() {
  // Captured weakly, so the hook does not keep the download alive. When the download is gone, the
  // null target lets the request go on as a plain download.
  return [weak = weak_from_this()](const HTTPURLResponse& answer) -> SegmentTargetResult {
    auto self = weak.lock();
    if (!self) return std::shared_ptr<ByteRangeTarget>();
    return self->firstAnswer(answer);
  };
}

// `firstAnswer` needs both values: the task to recognise the first range when it ends, the request
// as the pattern for the later ranges.
void MEVFLTRSegmentedDownload::setFirstTask(std::shared_ptr<URLSessionTask> task,
                                            platform::net::URLRequest request) {
  std::lock_guard lock(mutex_);
  firstTask_ = std::move(task);
  rangeRequest_ = std::move(request);
}

bool MEVFLTRSegmentedDownload::isSegmented() const {
  std::lock_guard lock(mutex_);
  return segmented_;
}

// Makes the file at its full size from the start, so that ranges can write at their own offsets in
// any order. With "resume" it is the destination's segments file, which a later attempt can find
// again; without, a temporary one.
platform::Result<std::shared_ptr<platform::net::PreallocatedFile>>
MEVFLTRSegmentedDownload::allocate(std::int64_t total) {
  if (setup_.control.resume) {
    return platform::net::PreallocatedFile::allocate(
        setup_.fileManager->openUnsharedFile(setup_.partials->segmentsFile(setup_.destination)),
        total);
  }
  // Named as the transport's bodies, so that a host stopped by force leaves none for long.
  auto file = platform::net::PreallocatedFile::allocate(
      setup_.fileManager->createTemporaryFile("MEVDownload_", ".tmp"), total);
  return file;
}

// On the transfer loop, before the first byte of the body: the answer decides.
SegmentTargetResult MEVFLTRSegmentedDownload::firstAnswer(const HTTPURLResponse& answer) {
  std::lock_guard lock(mutex_);
  const std::int64_t total = answer.expectedContentLength();
  auto validator = MEVFLTRPartialDownloads::validatorOf(answer.headerFields());
  // A null target means "stay plain", not a failure. Splitting needs a 200 with a known length,
  // byte ranges and a validator, because without a validator later ranges could not be tied to the
  // same version of the file.
  if (cancelled_ || answer.statusCode() != 200 || total <= 0 || !acceptsByteRanges(answer) ||
      !validator || !firstTask_ || !rangeRequest_) {
    return std::shared_ptr<ByteRangeTarget>();
  }
  auto file = allocate(total);
  if (!file) return platform::fail(file.error());
  file_ = std::move(*file);
  segmented_ = true;
  done_ = MEVFLTRDoneRanges(total, *validator);
  headers_ = MEVFLTRBaseDelegate::textHeaders(answer);
  rangeRequest_->url = answer.url();  // where redirects led
  Segment first;
  first.id = ++nextId_;
  first.target = std::make_shared<ByteRangeTarget>(file_, 0, total);
  // HTTP's last byte is inclusive while the target's end is exclusive: 1000 bytes give a target of
  // 0 to 1000 and an `askedLast` of 999.
  first.askedLast = total - 1;
  first.task = firstTask_;
  segments_.push_back(first);
  remember();
  // Split from the waits' thread: the loop thread makes no session.
  if (auto waits = setup_.waits.lock()) {
    // The lambda takes `mutex_` itself, after this method has released it. If the queue is gone,
    // nothing is split here and the first range simply carries the whole file.
    waits->after(std::chrono::milliseconds(0), [self = shared_from_this()] {
      std::lock_guard relock(self->mutex_);
      self->fill();
    });
  }
  return first.target;
}

// Three results: nullopt when nothing usable is kept and the caller must start afresh, a null task
// when no range is running and there is nothing to wait for, or the first of the running tasks.
std::optional<std::shared_ptr<URLSessionTask>> MEVFLTRSegmentedDownload::resumeKept(
    const platform::net::URLRequest& request) {
  auto kept = setup_.partials->keptRanges(setup_.serverURL, setup_.destination);
  if (!kept) return std::nullopt;
  std::unique_lock lock(mutex_);
  auto file = allocate(kept->total());
  if (!file) {
    // Ranges recorded for a file that cannot be opened or sized are worthless, so the record goes
    // too.
    setup_.partials->discard(setup_.destination);
    return std::nullopt;
  }
  file_ = std::move(*file);
  segmented_ = true;
  done_ = std::move(*kept);
  rangeRequest_ = request;
  if (done_.isComplete()) {
    // `complete` takes `mutex_` itself, so it must be free by then.
    lock.unlock();
    complete();
    return std::shared_ptr<URLSessionTask>();
  }
  fill();
  std::shared_ptr<URLSessionTask> first = segments_.empty() ? nullptr : segments_.front().task;
  if (!first) endIfIdle(lock);
  return first;
}

// --- The ranges --------------------------------------------------------------------------------

void MEVFLTRSegmentedDownload::fill() {
  // Needs `mutex_` held by the caller: `startRange` sets a task going before its segment is in
  // `segments_`, and the lock makes that task's callbacks wait until it can be found.
  if (ended_ || cancelled_ || failure_ || contradicted_) return;
  const auto wanted = static_cast<std::size_t>(std::max(setup_.control.segments, 1));
  // What no range covers (after a resume): each gap a range of its own.
  MEVFLTRDoneRanges covered = done_;
  // A segment covers its range up to the end, bytes still to come included, so no byte is asked
  // for twice. With 0 to 400 done of 1000 and nothing running, the one gap is 400 to 1000.
  for (const Segment& segment : segments_) {
    covered.add(segment.target->first(), segment.target->end());
  }
  for (const auto& gap : covered.missing()) {
    if (segments_.size() >= wanted) break;
    Segment segment;
    startRange(segment, gap.first, gap.end);
    segments_.push_back(std::move(segment));
  }
  // Then the largest running range gives up its second half, until enough run.
  while (segments_.size() < wanted) {
    Segment* largest = nullptr;
    for (Segment& segment : segments_) {
      // A segment waiting for its retry counts towards `wanted` but has no running task, so it is
      // not split.
      if (!segment.task) continue;
      if (!largest || segment.target->end() - segment.target->position() >
                          largest->target->end() - largest->target->position()) {
        largest = &segment;
      }
    }
    if (!largest) break;
    // Read before the split, which moves the target's end down to the middle; the new range runs
    // from there to the old end. When the target refuses to split, fewer ranges than wanted run.
    const std::int64_t end = largest->target->end();
    auto middle = largest->target->split(leastRange);
    if (!middle) break;
    Segment segment;
    startRange(segment, *middle, end);
    segments_.push_back(std::move(segment));
  }
}

void MEVFLTRSegmentedDownload::startRange(Segment& segment, std::int64_t first, std::int64_t end) {
  // The id is given once and survives retries, so a waiting retry still finds its segment after
  // its task has been replaced.
  if (!segment.id) segment.id = ++nextId_;
  segment.target = std::make_shared<ByteRangeTarget>(file_, first, end);
  segment.askedLast = end - 1;
  // One session serves all ranges after the first and is made when the first of them starts. Its
  // delegate holds this download, and `endIfIdle` lets the session go.
  if (!rangeSession_) {
    rangeSession_ =
        URLSession::make(setup_.configuration, std::make_shared<RangeDelegate>(shared_from_this()));
    if (setup_.keep) setup_.keep(rangeSession_);
  }
  platform::net::URLRequest request = *rangeRequest_;
  // `end` is exclusive, the header's last byte inclusive: 500 and 1000 give "bytes=500-999". With
  // If-Range, a server whose file has changed answers 200 with the whole body instead of 206, and
  // `rangeAnswer` refuses that.
  request.setValue("bytes=" + std::to_string(first) + "-" + std::to_string(end - 1), "Range");
  request.setValue(done_.validator(), "If-Range");
  platform::net::DownloadTaskOptions options;
  // The hook looks its segment up by id because the task does not exist yet. Unlike the first
  // request's hook it fails when the download is gone, as a range has no plain download to fall
  // back on.
  options.rangeTarget = [weak = weak_from_this(),
                         id = segment.id](const HTTPURLResponse& answer) -> SegmentTargetResult {
    auto self = weak.lock();
    if (!self) return platform::fail(MEVFLTRException::cancelled());
    return self->rangeAnswer(id, answer);
  };
  segment.task = rangeSession_->downloadTask(std::move(request), std::move(options));
  segment.task->resume();
}

// On the transfer loop: only the very bytes asked for, of the same file, are written.
SegmentTargetResult MEVFLTRSegmentedDownload::rangeAnswer(std::uint64_t id,
                                                          const HTTPURLResponse& answer) {
  std::lock_guard lock(mutex_);
  auto segment = segmentNamed(id);
  if (segment == segments_.end()) return platform::fail(MEVFLTRException::cancelled());
  auto text = answer.value("Content-Range");
  auto range = text ? MEVFLTRResumedAnswer::contentRange(*text) : std::nullopt;
  const std::int64_t length = answer.expectedContentLength();
  // The last byte is held against `askedLast`, not the target's end, which a split may have
  // lowered since the request. Asked for 500-999 and then split at 750, the range must still be
  // answered with 500-999 of 1000.
  const bool agrees = answer.statusCode() == 206 && range &&
                      range->first == segment->target->first() &&
                      range->last == segment->askedLast && range->total == done_.total() &&
                      (length < 0 || length == range->last - range->first + 1) &&
                      sameValidator(answer, done_.validator());
  if (agrees) return segment->target;
  // Marks the whole download as contradicted. The failed task then ends through `rangeEnded`,
  // which sees the mark and stops the other ranges.
  contradicted_ = true;
  return platform::fail(MEVFLTRException::transferError());
}

void MEVFLTRSegmentedDownload::rangeEnded(const URLSessionTask& task,
                                          const std::optional<platform::AnyError>& error) {
  std::unique_lock lock(mutex_);
  auto segment = segmentOf(task);
  // The task belongs to no segment any more, so its end has nothing left to settle.
  if (segment == segments_.end()) return;
  const auto target = segment->target;
  // Tested before the error: a range with all its bytes written is done however its task ended.
  // That matters after a split, when the request had asked for more than the target still takes.
  if (target->isFilled()) {
    done_.add(target->first(), target->end());
    segments_.erase(segment);
    remember();
    fill();
    return endIfIdle(lock);
  }
  // What it wrote stays done; the rest is asked again, or the download fails.
  done_.add(target->first(), target->position());
  // The download is already stopping, so this end is not judged or retried; the last range to
  // leave lets `endIfIdle` publish.
  if (cancelled_ || failure_ || contradicted_) {
    segments_.erase(segment);
    cancelRunning(lock);
    return endIfIdle(lock);
  }
  // A range past the end: the file is shorter than it was.
  if (auto response = task.response(); !error && response && response->statusCode() == 416) {
    contradicted_ = true;
    // Erased before `cancelRunning`, which changes `segments_` and releases the lock, so the
    // iterator would not survive it.
    segments_.erase(segment);
    cancelRunning(lock);
    return endIfIdle(lock);
  }
  const MEVFLTRException failure = failureOf(task, error);
  // Retries are counted per segment, so one troubled range does not use up the attempts of the
  // others.
  auto wait = MEVFLTRRetryPolicy::waitBefore(failure, segment->retries, setup_.control.retry,
                                             platform::wallClockNow());
  auto waits = setup_.waits.lock();
  if (wait && waits) {
    // Say range 500 to 1000 broke off at 700: 500 to 700 is in `done_`, and the segment waits with
    // a target of 700 to 1000. It stays in `segments_`, which keeps `fill` from asking for the gap
    // and `endIfIdle` from ending the download.
    ++segment->retries;
    segment->task.reset();
    // Waiting, it covers only what is missing, and counts no byte twice.
    segment->target = std::make_shared<ByteRangeTarget>(file_, target->position(), target->end());
    waits->after(*wait, [self = shared_from_this(), id = segment->id] { self->retryRange(id); });
    return;
  }
  // One range out of retries fails the whole download. The others are cancelled, and each adds
  // what it wrote to `done_` as it ends.
  failure_ = failure;
  segments_.erase(segment);
  remember();
  cancelRunning(lock);
  endIfIdle(lock);
}

void MEVFLTRSegmentedDownload::retryRange(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  auto segment = segmentNamed(id);
  if (segment == segments_.end()) return;
  // The download may have stopped during the wait. This segment may be the last one left, so the
  // end is checked here too.
  if (cancelled_ || failure_ || contradicted_ || ended_) {
    segments_.erase(segment);
    return endIfIdle(lock);
  }
  const std::int64_t end = segment->target->end();
  startRange(*segment, segment->target->position(), end);
}

MEVFLTRException MEVFLTRSegmentedDownload::failureOf(
    const URLSessionTask& task, const std::optional<platform::AnyError>& error) const {
  // A transport error comes first, then a status outside 200 to 299. What remains is a good status
  // whose body ended before the range was filled, reported as a transfer error.
  if (error) return mapErrorToMEVFLTRException(*error);
  auto response = task.response();
  if (response && (response->statusCode() < 200 || response->statusCode() > 299)) {
    return MEVFLTRException::httpError(response->statusCode(), std::nullopt,
                                       MEVFLTRBaseDelegate::textHeaders(*response));
  }
  return MEVFLTRException::transferError();
}

std::vector<MEVFLTRSegmentedDownload::Segment>::iterator MEVFLTRSegmentedDownload::segmentOf(
    const URLSessionTask& task) {
  // Matches by the task's address. A segment waiting for a retry has a null task and so never
  // matches.
  return std::find_if(segments_.begin(), segments_.end(),
                      [&](const Segment& segment) { return segment.task.get() == &task; });
}

std::vector<MEVFLTRSegmentedDownload::Segment>::iterator MEVFLTRSegmentedDownload::segmentNamed(
    std::uint64_t id) {
  return std::find_if(segments_.begin(), segments_.end(),
                      [&](const Segment& segment) { return segment.id == id; });
}

// --- Stopping ----------------------------------------------------------------------------------

void MEVFLTRSegmentedDownload::cancel() {
  // Set before the early return below: while the checksum runs after the last range, `ended_` is
  // already true, and this flag is what stops the hashing.
  stopDigest_.store(true);
  std::unique_lock lock(mutex_);
  if (ended_ || cancelled_) return;
  cancelled_ = true;
  if (!segmented_) return;  // the first task alone runs: the transfer cancels it
  cancelRunning(lock);
  endIfIdle(lock);
}

// Ranges waiting for a retry are dropped; running ones end through `rangeEnded`.
void MEVFLTRSegmentedDownload::cancelRunning(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<URLSessionTask>> running;
  std::erase_if(segments_, [&](const Segment& segment) {
    if (segment.task) running.push_back(segment.task);
    return !segment.task;
  });
  // Released during the cancels, because a task that reports its end goes to `rangeEnded`, which
  // needs the mutex. State may have changed by the time it is locked again, so callers go on to
  // `endIfIdle`, which checks afresh.
  lock.unlock();
  for (const auto& task : running) task->cancel();
  lock.lock();
}

// Call with the lock held; when it ends the download it returns with the lock released. `ended_`
// lets this happen once. A cancel outranks a contradiction, and that outranks a failure, since
// cancelled ranges also end with errors of their own.
void MEVFLTRSegmentedDownload::endIfIdle(std::unique_lock<std::mutex>& lock) {
  if (ended_ || !segments_.empty()) return;
  ended_ = true;
  if (rangeSession_) rangeSession_->finishTasksAndInvalidate();
  rangeSession_.reset();
  firstTask_.reset();
  if (cancelled_) {
    keepOrDrop();
    lock.unlock();
    return publishEnd([&] { publisher_->sendFailure(MEVFLTRException::cancelled()); });
  }
  if (contradicted_) {
    // The pieces on disk may belong to another version of the file, so they go even with "resume",
    // and the publisher is told to start over.
    drop();
    lock.unlock();
    return publishEnd([&] { publisher_->sendStartOver(); });
  }
  if (failure_) {
    keepOrDrop();
    const MEVFLTRException failure = *failure_;
    lock.unlock();
    return publishEnd([&] { publisher_->sendFailureRetried(failure); });
  }
  // Every range has ended well, so the file is whole; anything else is a fault of its own.
  if (!done_.isComplete()) {
    drop();
    lock.unlock();
    return publishEnd([&] { publisher_->sendFailure(MEVFLTRException::transferError()); });
  }
  lock.unlock();
  complete();
}

void MEVFLTRSegmentedDownload::remember() const {
  if (setup_.control.resume && file_) {
    (void)setup_.partials->rememberRanges(setup_.serverURL, setup_.destination, done_);
  }
}

// With "resume" the file and its ranges stay for the next attempt; otherwise both go.
void MEVFLTRSegmentedDownload::keepOrDrop() {
  if (setup_.control.resume) {
    // Must come before the reset, as `remember` writes nothing without `file_`.
    remember();
    file_.reset();
    return;
  }
  drop();
}

void MEVFLTRSegmentedDownload::drop() {
  // The file is removed while `file_` still gives its URL. Call with `mutex_` held.
  if (file_) (void)setup_.fileManager->removeItem(file_->url());
  file_.reset();
  if (setup_.control.resume) setup_.partials->discard(setup_.destination);
}

// Every range is in: the checksum over the whole file, then the file renamed over the
// destination, never before it is complete.
void MEVFLTRSegmentedDownload::complete() {
  // Call without `mutex_`: hashing and moving can take long, and the lock is taken only for the
  // short steps between. The local pointer keeps the file object alive after `file_` is reset.
  std::shared_ptr<platform::net::PreallocatedFile> file;
  {
    std::lock_guard lock(mutex_);
    file = file_;
  }
  std::optional<std::string> digest;
  if (setup_.control.checksum) digest = digestOfFile();
  // Asked after the hashing and before the destination is touched, so a refused claim leaves the
  // destination as it was and ends as cancelled.
  if (!publisher_->claimSuccess()) {
    {
      std::lock_guard lock(mutex_);
      keepOrDrop();
    }
    return publishEnd([&] { publisher_->sendFailure(MEVFLTRException::cancelled()); });
  }
  // A digest that could not be computed is compared as empty text. On a mismatch the data is
  // dropped even with "resume", because resuming would only bring back the same wrong bytes.
  if (setup_.control.checksum && digest.value_or("") != setup_.control.checksum->value) {
    {
      std::lock_guard lock(mutex_);
      drop();
    }
    return publishEnd([&] {
      publisher_->sendFailure(
          MEVFLTRException::checksumMismatch(setup_.control.checksum->value, digest.value_or("")));
    });
  }
  auto moved = setup_.fileManager->moveItem(file->url(), setup_.destination,
                                            platform::ExistingDestination::replaceFile);
  std::int64_t total = 0;
  {
    std::lock_guard lock(mutex_);
    total = done_.total();
    if (!moved) {
      drop();
    } else {
      file_.reset();
      if (setup_.control.resume) setup_.partials->forget(setup_.destination);
    }
  }
  if (!moved) return publishEnd([&] { publisher_->sendFailure(moved.error()); });
  publishEnd([&] { publisher_->sendSuccess(total, status_, std::nullopt, headers_); });
}

// Needs `control.checksum` to be set, as it is read unchecked. Gives nullopt when there is no
// file, a read fails or a cancel comes in.
std::optional<std::string> MEVFLTRSegmentedDownload::digestOfFile() const {
  std::shared_ptr<platform::net::PreallocatedFile> file;
  {
    std::lock_guard lock(mutex_);
    file = file_;
  }
  if (!file) return std::nullopt;
  auto handle = setup_.fileManager->fileHandleForReading(file->url());
  if (!handle) return std::nullopt;
  platform::Digest digest(setup_.control.checksum->algorithm);
  platform::Data block;
  // Block by block, each after a look at the cancel: a planted file of terabytes holds no call.
  for (;;) {
    if (stopDigest_.load()) return std::nullopt;
    auto more = (*handle)->readInto(block, wholeFileDigestBlock);
    if (!more) return std::nullopt;
    if (!*more || block.empty()) break;
    digest.update(block);
  }
  return digest.finishHex();
}

// --- Publishing --------------------------------------------------------------------------------

void MEVFLTRSegmentedDownload::progress() {
  // Finished ranges plus what each open one has written: with 400 done, one range from 400 at 450
  // and another from 700 at 800, that is 400 + 50 + 100 = 550.
  std::int64_t bytes = 0;
  std::int64_t total = 0;
  {
    std::lock_guard lock(mutex_);
    bytes = done_.bytes();
    for (const Segment& segment : segments_) {
      bytes += segment.target->position() - segment.target->first();
    }
    total = done_.total();
  }
  std::lock_guard publishing(publishing_);
  // The sum is made before `publishing_` is taken, so two threads may arrive here out of order; a
  // count that is not above the last one is dropped, and nothing follows the end.
  if (endPublished_ || bytes <= lastProgress_) return;
  lastProgress_ = bytes;
  publisher_->sendProgress(bytes, total);
}

// The first end wins and later ones are ignored. `publishing_` stays held while sending, so no
// progress value can slip in during or after the end.
void MEVFLTRSegmentedDownload::publishEnd(const std::function<void()>& send) {
  std::lock_guard publishing(publishing_);
  if (endPublished_) return;
  endPublished_ = true;
  send();
}

}  // namespace mev
