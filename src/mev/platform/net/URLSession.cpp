/*
 * Makes download and upload tasks, counts them, and releases the delegate once the session is
 * invalidated and the count is back at zero. Each factory method creates a task, registers it with
 * track and gives it a TaskRunner, which holds the transfer's side of the work; the upload
 * variants first wrap their body in an UploadSource and meet in uploadTaskFrom. The task list, the
 * count, the invalidated flag and the delegate share mutex_. Cancels, waits and the delegate's
 * release happen outside that lock, because they can lead back into the session.
 */
#include "mev/platform/net/URLSession.h"

#include <cerrno>

#include "mev/platform/net/FileRangeUploadSource.h"
#include "mev/platform/net/FileUploadSource.h"
#include "mev/platform/net/PartsUploadSource.h"
#include "mev/platform/net/TaskRunner.h"
#include "mev/platform/net/TransferEngine.h"

namespace mev::platform::net {

// The constructor is private, so make_shared cannot reach it. The session has to live in a
// shared_ptr, since making a task calls shared_from_this.
std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
                                             std::shared_ptr<URLSessionDelegate> delegate) {
  return std::shared_ptr<URLSession>(new URLSession(std::move(configuration), std::move(delegate)));
}

// engine_ is read from configuration_, not from the parameter, which has been moved from by then;
// this relies on configuration_ being declared before engine_. The engine must not be null, as the
// body uses it at once.
URLSession::URLSession(URLSessionConfiguration configuration,
                       std::shared_ptr<URLSessionDelegate> delegate)
    : configuration_(std::move(configuration)),
      engine_(configuration_.engine),
      delegate_(std::move(delegate)) {
  // What a resolver pins stays out of the cache that the other sessions reuse.
  if (configuration_.hostResolver) ownShare_ = std::make_unique<TransferShare>();
  queue_ = std::make_unique<exec::SerialQueue>(engine_->callbackPool());
}

URLSession::~URLSession() = default;

TransferLoop& URLSession::loop() {
  return engine_->loop();
}

// The pointer is borrowed: it stays owned by ownShare_ or by the engine.
void* URLSession::share() const {
  return ownShare_ ? ownShare_->handle() : engine_->share();
}

// The list holds weak references, so it keeps no task alive. Its size is not the count: with two
// tasks made and one finished but still held by the caller, tasks_ has 2 entries while
// runningTasks_ is 1. Each call here must be matched by one taskFinished.
void URLSession::track(const std::shared_ptr<URLSessionTask>& task) {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
  tasks_.push_back(task);
  ++runningTasks_;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(URLRequest request) {
  // nullptr converts to an empty DownloadCompletionHandler and so picks that overload; with an
  // empty handler the task reports to the delegate.
  return downloadTask(std::move(request), nullptr);
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(
    URLRequest request, DownloadCompletionHandler completionHandler) {
  auto task = std::make_shared<URLSessionDownloadTask>(nextIdentifier(), std::move(request));
  // Counted before the runner exists, so that an end reported through the runner finds the count
  // already raised.
  track(task);
  task->setRunner(TaskRunner::download(shared_from_this(), task, std::move(completionHandler)));
  return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(URLRequest request,
                                                                 DownloadTaskOptions options) {
  auto task = std::make_shared<URLSessionDownloadTask>(nextIdentifier(), std::move(request),
                                                       std::move(options));
  track(task);
  task->setRunner(TaskRunner::download(shared_from_this(), task, nullptr));
  return task;
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTask(URLRequest request,
                                                             const URL& fromFile) {
  // This failure stands when the configuration has no file manager. An opening error is likewise
  // carried in the Result, so the caller gets a task either way and learns of the failure through
  // it.
  Result<OpenedFile> opened = fail(Error::fromErrno(EBADF, "opened", fromFile.path()));
  if (const auto& fileManager = configuration_.fileManager) {
    auto file = fileManager->openForReading(fromFile);
    opened = file ? Result<OpenedFile>(OpenedFile{fromFile, std::move(*file)})
                  : Result<OpenedFile>(fail(file.error()));
  }
  return uploadTask(std::move(request), std::move(opened));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTask(URLRequest request,
                                                             Result<OpenedFile> fromFile) {
  std::string path = fromFile ? fromFile->url.path() : std::string();
  Result<FileDescriptor> file = fromFile ? Result<FileDescriptor>(std::move(fromFile->descriptor))
                                         : Result<FileDescriptor>(fail(fromFile.error()));
  return uploadTaskFrom(std::move(request),
                        std::make_unique<FileUploadSource>(std::move(file), std::move(path)));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTask(URLRequest request,
                                                             Result<OpenedFile> fromFile,
                                                             std::int64_t offset,
                                                             std::int64_t length) {
  std::string path = fromFile ? fromFile->url.path() : std::string();
  Result<FileDescriptor> file = fromFile ? Result<FileDescriptor>(std::move(fromFile->descriptor))
                                         : Result<FileDescriptor>(fail(fromFile.error()));
  return uploadTaskFrom(std::move(request), std::make_unique<FileRangeUploadSource>(
                                                std::move(file), std::move(path), offset, length));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTask(URLRequest request, UploadBody body) {
  return uploadTaskFrom(std::move(request), std::make_unique<PartsUploadSource>(std::move(body)));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskWithStreamedRequest(
    URLRequest request) {
  return uploadTaskFrom(std::move(request), nullptr);
}

// A null body is passed on to the runner as it is and stands for the delegate's stream.
std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskFrom(
    URLRequest request, std::unique_ptr<UploadSource> body) {
  auto task = std::make_shared<URLSessionUploadTask>(nextIdentifier(), std::move(request));
  track(task);
  task->setRunner(TaskRunner::upload(shared_from_this(), task, std::move(body)));
  return task;
}

void URLSession::finishTasksAndInvalidate() {
  // Declared outside the locked block so that the delegate's destructor, if this was the last
  // reference, runs with mutex_ free; a destructor that called back into the session would
  // otherwise deadlock.
  std::shared_ptr<URLSessionDelegate> released;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    // With 2 tasks still counted the delegate stays, and the second taskFinished releases it.
    if (runningTasks_ == 0) released = std::move(delegate_);
  }
}

// Not final: a task made afterwards raises the count, and this is false again until that task is
// done.
bool URLSession::hasEnded() const {
  std::lock_guard lock(mutex_);
  return invalidated_ && runningTasks_ == 0;
}

// The copy keeps the delegate alive for the caller even if the session releases it meanwhile.
std::shared_ptr<URLSessionDelegate> URLSession::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void URLSession::invalidateAndCancel() {
  std::vector<std::shared_ptr<URLSessionTask>> running;
  bool anyRunning = false;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    anyRunning = runningTasks_ > 0;
    for (const auto& weak : tasks_) {
      // Strong references let the tasks be cancelled after the lock is gone without one vanishing
      // in between.
      if (auto task = weak.lock()) running.push_back(std::move(task));
    }
  }
  // Set before the cancels, so that a task resumed from here on finds it.
  cancelledForGood_.store(true);
  for (const auto& task : running) task->cancel();
  running.clear();
  // The loop runs the cancels first: every task has posted its last callbacks when it is past
  // them. The engine goes on for the other sessions.
  if (anyRunning) engine_->waitForPostedJobs();
  // Stopped after the wait, when the last callbacks are already queued, and before the delegate is
  // released, because those callbacks still need it.
  queue_->stop();
  std::shared_ptr<URLSessionDelegate> released;
  {
    std::lock_guard lock(mutex_);
    // May already be null: invalidated_ is set, so the last taskFinished can have released it
    // first.
    released = std::move(delegate_);
  }
}

void URLSession::taskFinished() {
  std::shared_ptr<URLSessionDelegate> released;
  {
    std::lock_guard lock(mutex_);
    --runningTasks_;
    if (invalidated_ && runningTasks_ == 0) released = std::move(delegate_);
  }
}

}  // namespace mev::platform::net
