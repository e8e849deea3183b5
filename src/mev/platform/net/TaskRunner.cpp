#include "mev/platform/net/TaskRunner.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

#include "mev/platform/net/HeaderName.h"
#include "mev/platform/net/RedirectRequest.h"
#include "mev/platform/net/StreamUploadSource.h"
#include "mev/platform/net/TransferEngine.h"
#include "mev/platform/net/TransferLoop.h"
#include "mev/platform/net/URLError.h"

namespace mev::platform::net {
namespace {

CURL* curlOf(void* easy) {
  return static_cast<CURL*>(easy);
}

extern "C" std::size_t headerTrampoline(char* data, std::size_t size, std::size_t count,
                                        void* runner) {
  return static_cast<TaskRunner*>(runner)->onHeaderLine(data, size * count);
}

extern "C" std::size_t writeTrampoline(char* data, std::size_t size, std::size_t count,
                                       void* runner) {
  return static_cast<TaskRunner*>(runner)->onBodyData(data, size * count);
}

extern "C" std::size_t readTrampoline(char* buffer, std::size_t size, std::size_t count,
                                      void* runner) {
  return static_cast<TaskRunner*>(runner)->onReadBody(buffer, size * count);
}

extern "C" int progressTrampoline(void* runner, curl_off_t, curl_off_t, curl_off_t,
                                  curl_off_t uploaded) {
  return static_cast<TaskRunner*>(runner)->onProgress(uploaded);
}

std::optional<std::int64_t> contentLengthOf(const URLRequest& request) {
  auto text = request.value("Content-Length");
  if (!text) return std::nullopt;
  std::int64_t length = -1;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size() || length < 0) {
    return std::nullopt;
  }
  return length;
}

// The header fields of the response just received, as libcurl has parsed them (folded lines
// joined, values trimmed), in the order they came; 1xx responses and trailers are not included.
HTTPURLResponse::HeaderFields receivedFields(CURL* easy) {
  HTTPURLResponse::HeaderFields fields;
  curl_header* previous = nullptr;
  while ((previous = curl_easy_nextheader(easy, CURLH_HEADER, -1, previous)) != nullptr) {
    fields.emplace_back(previous->name, previous->value);
  }
  return fields;
}

}  // namespace

// --- Making and starting -----------------------------------------------------------------------

TaskRunner::TaskRunner(std::shared_ptr<URLSession> session, std::shared_ptr<URLSessionTask> task,
                       std::optional<DownloadSink> sink, std::unique_ptr<UploadSource> body,
                       URLSession::DownloadCompletionHandler completion)
    : session_(std::move(session)),
      task_(task),
      isDownload_(sink.has_value()),
      streamed_(!sink && !body),
      completion_(std::move(completion)),
      hop_(task->originalRequest()),
      sink_(std::move(sink)),
      body_(std::move(body)) {}

TaskRunner::~TaskRunner() {
  if (keptDigest_) keptDigest_->stop();
}

std::shared_ptr<TaskRunner> TaskRunner::download(std::shared_ptr<URLSession> session,
                                                 std::shared_ptr<URLSessionDownloadTask> task,
                                                 URLSession::DownloadCompletionHandler completion) {
  DownloadSink sink(session->configuration().fileManager, task->options());
  return std::make_shared<TaskRunner>(std::move(session), std::move(task), std::move(sink), nullptr,
                                      std::move(completion));
}

std::shared_ptr<TaskRunner> TaskRunner::upload(std::shared_ptr<URLSession> session,
                                               std::shared_ptr<URLSessionUploadTask> task,
                                               std::unique_ptr<UploadSource> body) {
  return std::make_shared<TaskRunner>(std::move(session), std::move(task), std::nullopt,
                                      std::move(body), nullptr);
}

void TaskRunner::start(std::shared_ptr<TaskRunner> runner) {
  auto task = runner->task_.lock();
  if (!task) return;
  // The task and its runner hold each other until the task has ended (`finish`).
  runner->running_ = std::move(task);
  runner->onLoop([](TaskRunner& self) { self.begin(); });
}

void TaskRunner::abandon() {
  session_->taskFinished();
}

void TaskRunner::cancel() {
  onLoop([](TaskRunner& self) {
    // A task not resumed yet completes with `cancelled` once it is.
    if (self.ended_ || !self.running_) return;
    if (self.inLoop_) self.loop().remove(self.easy_.handle());
    self.inLoop_ = false;
    self.finish(fail(urlError(URLErrorCode::cancelled)));
  });
}

TransferLoop& TaskRunner::loop() const {
  return session_->loop();
}

template <class F>
void TaskRunner::onLoop(F job) {
  loop().post([weak = weak_from_this(), job = std::move(job)]() mutable {
    if (auto runner = weak.lock()) job(*runner);
  });
}

bool TaskRunner::isCancelled() const {
  return running_ && running_->isCancelled();
}

// --- The hops of one task ----------------------------------------------------------------------

void TaskRunner::begin() {
  if (ended_ || !running_) return;
  // Resumed after its session ended everything at once: it never starts, and reports nothing.
  if (session_->isCancelledForGood()) {
    ended_ = true;
    auto task = std::move(running_);
    task->clearRunner();
    session_->taskFinished();
    return;
  }
  if (sink_) {
    if (auto opened = sink_->open(); !opened) return finish(opened);
  }
  beginHop();
}

void TaskRunner::beginHop() {
  if (isCancelled()) return finish(fail(urlError(URLErrorCode::cancelled)));
  URLRequest request = running_->currentRequest();
  auto pinned = EasyRequest::admit(request, session_->configuration());
  if (!pinned) return finish(fail(pinned.error()));
  endStreamedBody();
  if (sendsBody()) {
    if (streamed_) return askBodyStream(std::move(request), std::move(*pinned));
    // The body again from its first byte, after a redirect that keeps it.
    if (auto rewound = body_->rewind(); !rewound) return finish(rewound);
  }
  startHop(std::move(request), std::move(*pinned));
}

void TaskRunner::startHop(URLRequest request, std::optional<std::string> pinned) {
  if (ended_) return;
  if (!easy_.make(session_->engine().easyHandles())) {
    return finish(fail(urlError(URLErrorCode::unknown)));
  }
  hop_ = Hop(request);
  reportBody_ = false;
  callbackError_.reset();
  const auto body = sendsBody()   ? EasyRequest::Body::upload
                    : isDownload_ ? EasyRequest::Body::post
                                  : EasyRequest::Body::none;
  easy_.configure(request, pinned, session_->share(), body, sendsBody() ? body_->length() : -1);
  setCallbacks();
  std::weak_ptr<TaskRunner> weak = weak_from_this();
  inLoop_ = loop().add(easy_.handle(), [weak](int code) {
    if (auto runner = weak.lock()) runner->hopDone(code);
  });
  if (!inLoop_) finish(fail(urlError(URLErrorCode::unknown)));
}

void TaskRunner::setCallbacks() {
  CURL* e = curlOf(easy_.handle());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &headerTrampoline);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeTrampoline);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progressTrampoline);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  if (sendsBody()) {
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &readTrampoline);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
  }
}

void TaskRunner::hopDone(int curlCode) {
  inLoop_ = false;
  easy_.markEnded();
  if (ended_) return;
  // Stopped on purpose at the end of its range, or ended just there: the range is whole.
  if (isDownload_ && sink_->isRangeFilled()) return finish({});
  if (auto outcome = hopOutcome(curlCode); !outcome) return finish(outcome);
  if (!hop_.isRedirect) return finish({});
  // An upload has decided while the redirect's header fields came in (`onHeadersDone`).
  if (hop_.decision) return followRedirect(std::move(*hop_.decision));
  auto proposed = proposedRedirect();
  if (!proposed) return finish(fail(proposed.error()));
  askRedirect(hopResponse(), std::move(*proposed), false);
}

Result<void> TaskRunner::hopOutcome(int curlCode) {
  CURL* e = curlOf(easy_.handle());
  if (sendsBody()) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    reportSent(uploaded);
  }
  endStreamedBody();
  if (callbackError_) return fail(*callbackError_);
  if (isCancelled()) return fail(urlError(URLErrorCode::cancelled));
  if (curlCode != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
    return fail(urlError(urlErrorCodeForCurlResult(curlCode, static_cast<int>(osErrno))));
  }
  // A response that ended before its header fields did is no response.
  if (!hop_.headersDone) return fail(urlError(URLErrorCode::networkConnectionLost));
  return {};
}

// `next` is the delegate's answer: absent when the redirect is not followed, and then it has
// become the task's final response.
void TaskRunner::followRedirect(std::optional<URLRequest> next) {
  if (!next) return finish({});
  if (sink_) {
    if (auto emptied = sink_->restart(); !emptied) return finish(emptied);
  }
  redirects_.followed(hop_.statusCode, hop_.request.httpMethod);
  running_->setCurrentRequest(std::move(*next));
  beginHop();
}

Result<URLRequest> TaskRunner::proposedRedirect() const {
  return redirects_.proposed(hop_.request, hop_.statusCode, hop_.location);
}

std::shared_ptr<const HTTPURLResponse> TaskRunner::hopResponse() const {
  return std::make_shared<const HTTPURLResponse>(hop_.request.url, hop_.statusCode,
                                                 hop_.headerFields);
}

// --- libcurl callbacks -------------------------------------------------------------------------

std::size_t TaskRunner::onHeaderLine(const char* data, std::size_t size) {
  if (hop_.headersDone) return size;  // trailer fields of a chunked body, or a paused line again
  std::string_view line(data, size);
  if (line != "\r\n" && line != "\n") return size;
  long status = 0;
  curl_easy_getinfo(curlOf(easy_.handle()), CURLINFO_RESPONSE_CODE, &status);
  // The end of an interim 1xx response: the real one follows.
  if (status < 200) return size;
  hop_.statusCode = static_cast<int>(status);
  hop_.headerFields = receivedFields(curlOf(easy_.handle()));
  if (!onHeadersDone()) return 0;
  // The kept bytes are being digested: the body waits, and this line comes again after.
  if (keptDigest_) return CURL_WRITEFUNC_PAUSE;
  // An upload's redirect waits for the delegate; the line comes again once it has answered.
  if (!isDownload_ && hop_.isRedirect && !hop_.decision) return CURL_WRITEFUNC_PAUSE;
  return size;
}

bool TaskRunner::onHeadersDone() {
  hop_.headersDone = true;
  for (const auto& [name, value] : hop_.headerFields) {
    if (sameHeaderName(name, "Location")) hop_.location = value;
  }
  hop_.isRedirect = isRedirectStatus(hop_.statusCode) && !hop_.location.empty();
  if (!isDownload_) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curlOf(easy_.handle()), CURLINFO_SIZE_UPLOAD_T, &uploaded);
    reportSent(uploaded);
  }
  if (hop_.isRedirect) return isDownload_ || decideRedirectEarly();
  auto response = hopResponse();
  expectedLength_ = response->expectedContentLength();
  running_->setResponse(std::move(response));
  reportBody_ = true;
  return !isDownload_ || selectDownloadBody();
}

// A success body may go elsewhere (`DownloadSink::selectBody`); after a 206 the bytes kept from
// before are digested first, off the loop, the hop paused meanwhile.
bool TaskRunner::selectDownloadBody() {
  auto kept = sink_->selectBody(*running_->response());
  if (!kept) {
    callbackError_ = kept.error();
    return false;
  }
  if (*kept) {
    keptDigest_ = std::move(*kept);
    digestKeptBytes();
  }
  return true;
}

namespace {

// One slice per job, each posted behind the pool's other jobs, so that callback queues keep
// running; the last one hands the outcome to `done`.
void postKeptSlice(std::weak_ptr<exec::ThreadPool> pool, std::shared_ptr<KeptBytesDigest> kept,
                   std::function<void(Result<void>)> done) {
  auto threads = pool.lock();
  if (!threads) return;
  threads->post([pool, kept, done = std::move(done)]() mutable {
    auto sliced = kept->digestSlice();
    if (!sliced) return done(fail(sliced.error()));
    if (*sliced) return done({});
    postKeptSlice(std::move(pool), std::move(kept), std::move(done));
  });
}

}  // namespace

void TaskRunner::digestKeptBytes() {
  std::uint64_t serial = ++waitSerial_;
  std::weak_ptr<TaskRunner> weak = weak_from_this();
  postKeptSlice(session_->engine().callbackPool(), keptDigest_,
                [weak, serial](Result<void> outcome) {
                  auto runner = weak.lock();
                  if (!runner) return;
                  runner->onLoop([serial, outcome = std::move(outcome)](TaskRunner& self) mutable {
                    self.keptBytesDigested(serial, std::move(outcome));
                  });
                });
}

void TaskRunner::keptBytesDigested(std::uint64_t serial, Result<void> outcome) {
  if (ended_ || serial != waitSerial_) return;  // the task ended meanwhile
  ++waitSerial_;
  auto kept = std::move(keptDigest_);
  if (!outcome) return finish(fail(outcome.error()));
  sink_->keptBytesDigested(kept->takeDigest());
  loop().resume(easy_.handle());
}

// An upload has no file for the redirect's body: the delegate decides before the body is read,
// so that a followed redirect's body is dropped as it arrives and a refused one's body reaches the
// delegate as the final response's, never held here whatever its size. The hop is paused until
// the answer comes; false aborts the hop.
bool TaskRunner::decideRedirectEarly() {
  auto proposed = proposedRedirect();
  if (!proposed) {
    callbackError_ = proposed.error();
    return false;
  }
  askRedirect(hopResponse(), std::move(*proposed), true);
  return true;
}

std::size_t TaskRunner::onBodyData(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (isDownload_) {
    auto written = sink_->write(bytes, size);
    if (!written) {
      callbackError_ = written.error();
      return 0;
    }
    // A filled range ends the hop here; the rest of the body is someone else's.
    if (*written < size) return 0;
    if (sink_->isFlushDue()) {
      if (auto flushed = flushAndReport(); !flushed) {
        callbackError_ = flushed.error();
        return 0;
      }
    }
    return size;
  }
  if (!reportBody_) return size;  // the body of a redirect that is followed
  post([chunk = Data(bytes, bytes + size)](URLSessionDelegate& delegate, URLSession& session,
                                           URLSessionTask& task) {
    delegate.didReceiveData(session, task, chunk);
  });
  return size;
}

std::size_t TaskRunner::onReadBody(char* buffer, std::size_t size) {
  if (isCancelled()) return CURL_READFUNC_ABORT;
  auto read = body_->read(reinterpret_cast<std::uint8_t*>(buffer), size);
  if (!read) {
    callbackError_ = read.error();
    return CURL_READFUNC_ABORT;
  }
  hop_.bodyBytesRead += static_cast<std::int64_t>(*read);
  return *read;
}

int TaskRunner::onProgress(std::int64_t uploaded) {
  if (!running_ || isCancelled()) return 1;
  if (!isDownload_) {
    reportSent(uploaded);
    return 0;
  }
  if (sink_->isFlushDue()) {
    if (auto flushed = flushAndReport(); !flushed) {
      callbackError_ = flushed.error();
      return 1;
    }
  }
  return 0;
}

// --- Reporting ---------------------------------------------------------------------------------

Result<void> TaskRunner::flushAndReport() {
  auto step = flushStep();
  if (!step) return fail(step.error());
  if (*step) {
    post([written = **step](URLSessionDelegate& delegate, URLSession& session,
                            URLSessionTask& task) {
      written.report(delegate, session, static_cast<URLSessionDownloadTask&>(task));
    });
  }
  return {};
}

Result<std::optional<TaskRunner::WrittenStep>> TaskRunner::flushStep() {
  if (auto flushed = sink_->flush(); !flushed) return fail(flushed.error());
  std::int64_t total = sink_->totalBytes();
  if (!reportBody_ || total == reportedWritten_) return std::optional<WrittenStep>();
  std::int64_t step = total - reportedWritten_;
  reportedWritten_ = total;
  return std::optional<WrittenStep>(WrittenStep{step, total, expectedLength_});
}

void TaskRunner::reportSent(std::int64_t uploaded) {
  uploaded = std::min(uploaded, hop_.bodyBytesRead);
  if (!sendsBody() || !body_ || uploaded <= hop_.reportedSent) return;
  std::int64_t step = uploaded - hop_.reportedSent;
  hop_.reportedSent = uploaded;
  post([step, uploaded, expected = body_->length()](URLSessionDelegate& delegate,
                                                    URLSession& session, URLSessionTask& task) {
    delegate.didSendBodyData(session, task, step, uploaded, expected);
  });
}

void TaskRunner::acceptRedirectAsFinal(std::shared_ptr<const HTTPURLResponse> response) {
  expectedLength_ = response->expectedContentLength();
  running_->setResponse(std::move(response));
  reportBody_ = true;
}

template <class F>
void TaskRunner::post(F callback) {
  if (!running_) return;
  session_->queue().async(
      [session = session_, task = running_, callback = std::move(callback)]() mutable {
        if (auto delegate = session->delegate()) callback(*delegate, *session, *task);
      });
}

// --- Asking the delegate -----------------------------------------------------------------------

// `early`: the hop is paused in its header fields and goes on once answered; otherwise the hop
// has ended and the answer starts the next one.
void TaskRunner::askRedirect(std::shared_ptr<const HTTPURLResponse> response, URLRequest proposed,
                             bool early) {
  std::uint64_t serial = ++waitSerial_;
  std::weak_ptr<TaskRunner> weak = weak_from_this();
  session_->queue().async([session = session_, task = running_, response, proposed, weak, serial,
                           early]() mutable {
    auto handler = [weak, serial, early](std::optional<URLRequest> request) {
      auto runner = weak.lock();
      if (!runner) return;
      runner->onLoop([serial, early, request = std::move(request)](TaskRunner& self) mutable {
        self.redirectAnswered(serial, std::move(request), early);
      });
    };
    auto delegate = session->delegate();
    if (!delegate) return handler(std::move(proposed));
    delegate->willPerformHTTPRedirection(*session, *task, *response, std::move(proposed), handler);
  });
}

void TaskRunner::redirectAnswered(std::uint64_t serial, std::optional<URLRequest> answer,
                                  bool early) {
  if (ended_ || serial != waitSerial_) return;  // a stale or second answer
  ++waitSerial_;
  if (!answer) {
    acceptRedirectAsFinal(std::make_shared<const HTTPURLResponse>(hop_.request.url, hop_.statusCode,
                                                                  hop_.headerFields));
  }
  if (!early) return followRedirect(std::move(answer));
  hop_.decision = std::move(answer);
  loop().resume(easy_.handle());
}

void TaskRunner::askBodyStream(URLRequest request, std::optional<std::string> pinned) {
  std::uint64_t serial = ++waitSerial_;
  std::weak_ptr<TaskRunner> weak = weak_from_this();
  session_->queue().async([session = session_, task = running_, weak, serial,
                           request = std::move(request), pinned = std::move(pinned)] {
    auto handler = [weak, serial, request, pinned](std::unique_ptr<InputStream> stream) {
      auto runner = weak.lock();
      if (!runner) return;
      // The stream moves into the job; a shared holder keeps the job copyable.
      auto held = std::make_shared<std::unique_ptr<InputStream>>(std::move(stream));
      runner->onLoop([serial, held, request, pinned](TaskRunner& self) {
        self.bodyStreamAnswered(serial, std::move(*held), request, pinned);
      });
    };
    auto delegate = session->delegate();
    if (!delegate) return handler(nullptr);
    delegate->needNewBodyStream(*session, *task, handler);
  });
}

void TaskRunner::bodyStreamAnswered(std::uint64_t serial, std::unique_ptr<InputStream> stream,
                                    URLRequest request, std::optional<std::string> pinned) {
  if (ended_ || serial != waitSerial_) {
    if (stream) stream->close();
    return;
  }
  ++waitSerial_;
  if (isCancelled()) return finish(fail(urlError(URLErrorCode::cancelled)));
  // Without a stream there is no body to send.
  if (!stream) return finish(fail(urlError(URLErrorCode::unknown)));
  body_ = std::make_unique<StreamUploadSource>(std::move(stream),
                                               contentLengthOf(request).value_or(-1));
  if (auto opened = body_->rewind(); !opened) return finish(opened);
  startHop(std::move(request), std::move(pinned));
}

// --- The end -----------------------------------------------------------------------------------

void TaskRunner::finish(Result<void> outcome) {
  if (ended_) return;
  ended_ = true;
  if (keptDigest_) keptDigest_->stop();  // its next block is not read
  if (inLoop_) loop().remove(easy_.handle());
  inLoop_ = false;
  easy_.release(&session_->engine().easyHandles());
  // The last callbacks and the end of the task go to the queue as one job: one wake-up of the
  // queue's pool per task, not two.
  std::function<void()> report =
      isDownload_ ? finishDownload(std::move(outcome)) : finishUpload(std::move(outcome));
  // Runs after the last callback: the session may let go of its delegate. The runner goes with
  // this job, so that the task and the session are let go of on the queue, not on the loop.
  auto self = shared_from_this();
  auto task = std::move(running_);
  task->clearRunner();
  session_->queue().async([session = session_, task = std::move(task), self = std::move(self),
                           report = std::move(report)] {
    report();
    session->taskFinished();
  });
}

// The last bytes' report goes in the task's last job, before its end.
std::function<void()> TaskRunner::finishDownload(Result<void> outcome) {
  const bool opened = sink_->file() != nullptr;
  std::optional<WrittenStep> written;
  if (outcome && opened) {
    if (auto flushed = flushStep(); !flushed) {
      outcome = fail(flushed.error());
    } else {
      written = *flushed;
    }
  }
  if (outcome && opened) {
    if (auto closed = sink_->finishWriting(); !closed) outcome = fail(closed.error());
  }
  if (!outcome) {
    sink_->discard();  // a failed download leaves no temporary file behind
    std::optional<AnyError> error = outcome.error();
    return [session = session_, task = running_, completion = completion_, error, written] {
      auto delegate = session->delegate();
      if (written && delegate) {
        written->report(*delegate, *session, static_cast<URLSessionDownloadTask&>(*task));
      }
      if (completion) return completion(std::nullopt, task->response(), error);
      if (delegate) delegate->didCompleteWithError(*session, *task, error);
    };
  }
  if (auto digest = sink_->finishDigest(); digest && running_) {
    static_cast<URLSessionDownloadTask&>(*running_).setBodyDigest(std::move(*digest));
  }
  return [session = session_, task = running_, completion = completion_, file = sink_->file(),
          written] {
    URL location = file->url();
    auto delegate = session->delegate();
    auto& downloadTask = static_cast<URLSessionDownloadTask&>(*task);
    if (written && delegate) written->report(*delegate, *session, downloadTask);
    if (completion) {
      completion(location, task->response(), std::nullopt);
      file->remove();
      return;
    }
    if (delegate) delegate->didFinishDownloadingTo(*session, downloadTask, location);
    file->remove();
    if (delegate) delegate->didCompleteWithError(*session, *task, std::nullopt);
  };
}

std::function<void()> TaskRunner::finishUpload(Result<void> outcome) {
  body_.reset();  // the file is closed
  std::optional<AnyError> error;
  if (!outcome) error = outcome.error();
  return [session = session_, task = running_, error] {
    if (auto delegate = session->delegate()) delegate->didCompleteWithError(*session, *task, error);
  };
}

// A stream is the body of one hop only.
void TaskRunner::endStreamedBody() {
  if (streamed_) body_.reset();
}

}  // namespace mev::platform::net
