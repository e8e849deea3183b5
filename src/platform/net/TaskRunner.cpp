#include "mev/net/TaskRunner.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url.hpp>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "mev/foundation/FileManager.h"
#include "mev/net/HeaderName.h"
#include "mev/net/HttpSyntax.h"
#include "mev/net/RedirectRequest.h"
#include "mev/net/SerialQueue.h"
#include "mev/net/URLError.h"

namespace mev::platform::net {
namespace {

constexpr int maximumRedirects = 16;
constexpr long receiveBufferSize = 256 * 1024;
constexpr long uploadBufferSize = 512 * 1024;

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

int statusCodeOf(std::string_view statusLine) {
  auto space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  int code = 0;
  auto digits = statusLine.substr(space + 1, 3);
  std::from_chars(digits.data(), digits.data() + digits.size(), code);
  return code;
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

std::string temporaryDirectoryPath(const URLSessionConfiguration& configuration) {
  if (configuration.fileManager) return configuration.fileManager->temporaryDirectory().path();
  std::error_code error;
  std::string system = std::filesystem::temp_directory_path(error).string();
  return error ? "/tmp" : system;
}

// A method or header field that would break the request line or framing is never sent.
bool isWritable(const URLRequest& request) {
  if (!request.httpMethod.empty() && !isToken(request.httpMethod)) return false;
  return std::all_of(
      request.allHTTPHeaderFields().begin(), request.allHTTPHeaderFields().end(),
      [](const auto& field) { return isToken(field.first) && isFieldValue(field.second); });
}

// Far beyond any real wait, and still a whole number of milliseconds that fits libcurl's options.
double boundedTimeout(double seconds) {
  return std::min(seconds, 30.0 * 24 * 3600);
}

HeaderList headerListFor(const URLRequest& request) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : request.allHTTPHeaderFields()) {
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add a form Content-Type to bodies and wait for 100-continue.
  if (!request.value("Content-Type")) add("Content-Type:");
  if (!request.value("Expect")) add("Expect:");
  return HeaderList(list, &curl_slist_free_all);
}

}  // namespace

// --- Making and starting -----------------------------------------------------------------------

TaskRunner::TaskRunner(std::shared_ptr<URLSession> session, std::shared_ptr<URLSessionTask> task,
                       Body body, std::optional<std::string> filePath,
                       URLSession::DownloadCompletionHandler completion)
    : session_(std::move(session)),
      task_(task),
      isDownload_(body == Body::none),
      uploadBody_(body),
      uploadPath_(std::move(filePath)),
      completion_(std::move(completion)),
      hop_(task->originalRequest()) {}

std::shared_ptr<TaskRunner> TaskRunner::download(std::shared_ptr<URLSession> session,
                                                 std::shared_ptr<URLSessionDownloadTask> task,
                                                 URLSession::DownloadCompletionHandler completion) {
  DownloadTaskOptions options = task->options();
  auto runner = std::make_shared<TaskRunner>(std::move(session), std::move(task), Body::none,
                                             std::nullopt, std::move(completion));
  runner->downloadOptions_ = std::move(options);
  return runner;
}

std::shared_ptr<TaskRunner> TaskRunner::upload(std::shared_ptr<URLSession> session,
                                               std::shared_ptr<URLSessionUploadTask> task,
                                               std::optional<std::string> filePath) {
  Body body = filePath ? Body::file : Body::stream;
  return std::make_shared<TaskRunner>(std::move(session), std::move(task), body,
                                      std::move(filePath), nullptr);
}

void TaskRunner::start(std::shared_ptr<TaskRunner> runner) {
  auto task = runner->task_.lock();
  if (!task) return;
  std::thread([runner = std::move(runner), task = std::move(task)] {
    runner->run(*task);
  }).detach();
}

void TaskRunner::abandon() {
  session_->taskFinished();
}

void TaskRunner::run(URLSessionTask& task) {
  initializeCurlOnce();
  finish(task, transfer(task));
}

// --- The hops of one task ----------------------------------------------------------------------

Result<void> TaskRunner::transfer(URLSessionTask& task) {
  if (isDownload_) {
    auto file = TemporaryDownloadFile::create(temporaryDirectoryPath(session_->configuration()));
    if (!file) return fail(file.error());
    file_ = std::make_shared<TemporaryDownloadFile>(std::move(*file));
  }
  for (;;) {
    URLRequest request = task.currentRequest();
    if (auto performed = performHop(task, request); !performed) return performed;
    if (!hop_.isRedirect) return {};
    // An upload has decided while the redirect's header fields came in (`onHeadersDone`).
    std::optional<URLRequest> next;
    if (hop_.decision) {
      next = std::move(*hop_.decision);
    } else {
      auto answer = decideRedirect(task, request);
      if (!answer) return fail(answer.error());
      next = std::move(*answer);
    }
    if (!next) return {};  // the redirect is the final response
    ++redirects_;
    if (file_) {
      if (auto emptied = file_->truncate(); !emptied) return emptied;
    }
    if (redirectDropsBody(hop_.statusCode, request.httpMethod)) sendBody_ = false;
    task.setCurrentRequest(std::move(*next));
  }
}

// The delegate's answer to the redirect of the hop just read; absent when it is not followed, and
// then it has become the task's final response.
Result<std::optional<URLRequest>> TaskRunner::decideRedirect(URLSessionTask& task,
                                                             const URLRequest& request) {
  if (redirects_ == maximumRedirects) return fail(urlError(URLErrorCode::httpTooManyRedirects));
  auto proposed = redirectRequest(request, hop_.statusCode, hop_.location);
  if (!proposed) return fail(proposed.error());
  auto response =
      std::make_shared<const HTTPURLResponse>(request.url, hop_.statusCode, hop_.headerFields);
  auto answer = askRedirect(task, response, std::move(*proposed));
  if (!answer) return fail(answer.error());
  if (!*answer) acceptRedirectAsFinal(task, std::move(response));
  return answer;
}

Result<void> TaskRunner::checkScheme(const URLRequest& request) const {
  auto parsed = boost::urls::parse_uri(request.url.absoluteString());
  if (!parsed) return fail(urlError(URLErrorCode::badURL));
  auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return fail(urlError(URLErrorCode::unsupportedURL));
  }
  if (parsed->encoded_host().empty()) return fail(urlError(URLErrorCode::badURL));
  return {};
}

// The "host:port:address" entry that pins the host to the resolver's answer; absent when the
// system resolver is to be used.
Result<std::optional<std::string>> TaskRunner::resolveHost(const URLRequest& request) const {
  const auto& resolver = session_->configuration().hostResolver;
  if (!resolver) return std::optional<std::string>();
  auto parsed = boost::urls::parse_uri(request.url.absoluteString());
  if (parsed->host_type() != boost::urls::host_type::name) return std::optional<std::string>();
  std::string host = parsed->host();
  auto address = resolver(host);
  if (!address) return fail(urlError(URLErrorCode::cannotFindHost));
  std::string port = parsed->has_port() ? std::string(parsed->port())
                     : parsed->scheme_id() == boost::urls::scheme::https ? "443"
                                                                         : "80";
  return std::optional<std::string>(host + ":" + port + ":" + *address);
}

Result<void> TaskRunner::prepareBody(URLSessionTask& task, const URLRequest& request) {
  closeUploadSource();
  if (uploadBody_ == Body::file) {
    uploadFd_ = ::open(uploadPath_->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (uploadFd_ < 0 || ::fstat(uploadFd_, &status) != 0) {
      return fail(Error::fromErrno(errno, "opened", *uploadPath_));
    }
    uploadLength_ = status.st_size;
    return {};
  }
  auto stream = askBodyStream(task);
  if (!stream) return fail(stream.error());
  uploadStream_ = std::move(*stream);
  uploadStream_->open();
  if (auto error = uploadStream_->streamError()) return fail(*error);
  uploadLength_ = contentLengthOf(request).value_or(-1);
  return {};
}

Result<void> TaskRunner::performHop(URLSessionTask& task, const URLRequest& request) {
  if (task.isCancelled()) return fail(urlError(URLErrorCode::cancelled));
  if (auto scheme = checkScheme(request); !scheme) return scheme;
  if (!isWritable(request)) return fail(urlError(URLErrorCode::badURL));
  const auto& online = session_->configuration().networkAvailable;
  if (online && !online()) return fail(urlError(URLErrorCode::notConnectedToInternet));
  auto pinned = resolveHost(request);
  if (!pinned) return fail(pinned.error());
  bool uploading = !isDownload_ && sendBody_;
  if (uploading) {
    if (auto prepared = prepareBody(task, request); !prepared) return prepared;
  }

  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return fail(urlError(URLErrorCode::unknown));
  hop_ = Hop(request);
  hop_.easy = easy.get();
  reportBody_ = false;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.absoluteString().c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receiveBufferSize);
  // A proxy named in the environment never sees traffic meant for this machine.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");

  // An idle timeout: fail only when no byte moves for the whole interval.
  double timeout = boundedTimeout(request.effectiveTimeoutInterval());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(timeout * 1000)));
  if (request.stallLimit) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(request.stallLimit->bytesPerSecond));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallLimit->seconds));
  } else {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(timeout)));
  }
  if (request.maxBytesPerSecond) {
    const auto limit = static_cast<curl_off_t>(*request.maxBytesPerSecond);
    curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, limit);
    curl_easy_setopt(e, CURLOPT_MAX_SEND_SPEED_LARGE, limit);
  }

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &headerTrampoline);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeTrampoline);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progressTrampoline);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  const std::string& method = request.httpMethod;
  auto customMethod = [&](const char* plain) {
    if (!method.empty() && method != plain) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  };
  if (uploading) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &readTrampoline);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadLength_));
    customMethod("PUT");
  } else if (isDownload_ && request.httpBody) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.httpBody->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.httpBody->data());
    customMethod("POST");
  } else if (sameHeaderName(method, "HEAD")) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    customMethod("HEAD");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    customMethod("GET");
  }

  HeaderList headers = headerListFor(request);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  HeaderList resolve(nullptr, &curl_slist_free_all);
  if (*pinned) {
    resolve.reset(curl_slist_append(nullptr, (*pinned)->c_str()));
    curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // the pinned address is where this request goes
  }

  CURLcode code = curl_easy_perform(e);
  if (uploading) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    reportSent(uploaded);
  }
  closeUploadSource();
  hop_.easy = nullptr;
  if (callbackError_) return fail(*callbackError_);
  if (task.isCancelled()) return fail(urlError(URLErrorCode::cancelled));
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
    return fail(urlError(urlErrorCodeForCurlResult(code, static_cast<int>(osErrno))));
  }
  // A response that ended before its header fields did is no response.
  if (!hop_.headersDone) return fail(urlError(URLErrorCode::networkConnectionLost));
  return {};
}

// --- libcurl callbacks -------------------------------------------------------------------------

std::size_t TaskRunner::onHeaderLine(const char* data, std::size_t size) {
  std::string_view line(data, size);
  if (hop_.headersDone) return size;  // trailer fields of a chunked body
  if (line.starts_with("HTTP/")) {
    hop_.statusCode = statusCodeOf(line);
    hop_.headerFields.clear();
    return size;
  }
  std::string_view field = trimmed(line);
  if (field.empty()) {
    // The end of an interim 1xx response: the real one follows.
    if (hop_.statusCode >= 200 && !onHeadersDone()) return 0;
    return size;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !hop_.headerFields.empty()) {
    hop_.headerFields.back().second += " " + std::string(field);  // folded continuation
    return size;
  }
  auto colon = field.find(':');
  if (colon == std::string_view::npos) return size;
  hop_.headerFields.emplace_back(std::string(trimmed(field.substr(0, colon))),
                                 std::string(trimmed(field.substr(colon + 1))));
  return size;
}

bool TaskRunner::onHeadersDone() {
  hop_.headersDone = true;
  for (const auto& [name, value] : hop_.headerFields) {
    if (sameHeaderName(name, "Location")) hop_.location = value;
  }
  hop_.isRedirect = isRedirectStatus(hop_.statusCode) && !hop_.location.empty();
  if (!hop_.easy) return true;
  if (!isDownload_) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(static_cast<CURL*>(hop_.easy), CURLINFO_SIZE_UPLOAD_T, &uploaded);
    reportSent(uploaded);
  }
  if (hop_.isRedirect) return isDownload_ || decideRedirectEarly();
  auto response =
      std::make_shared<const HTTPURLResponse>(hop_.request.url, hop_.statusCode, hop_.headerFields);
  expectedLength_ = response->expectedContentLength();
  if (auto task = task_.lock()) task->setResponse(std::move(response));
  reportBody_ = true;
  return !isDownload_ || selectDownloadBody();
}

// A success body goes to the resumable file when the task has one (appended after a 206) and is
// digested when asked; any other body stays in the fresh temporary file.
bool TaskRunner::selectDownloadBody() {
  const bool success = hop_.statusCode >= 200 && hop_.statusCode <= 299;
  if (!success) return true;
  if (downloadOptions_.digest) digest_.emplace(*downloadOptions_.digest);
  if (!downloadOptions_.resumableBodyPath) return true;
  auto resumable = TemporaryDownloadFile::openResumable(
      *downloadOptions_.resumableBodyPath, hop_.statusCode == 206, digest_ ? &*digest_ : nullptr);
  if (!resumable) {
    callbackError_ = resumable.error();
    return false;
  }
  file_->remove();
  file_ = std::make_shared<TemporaryDownloadFile>(std::move(*resumable));
  return true;
}

// An upload has no file for the redirect's body: the delegate decides before the body is read,
// so that a followed redirect's body is dropped as it arrives and a refused one's body reaches the
// delegate as the final response's, never held here whatever its size. False aborts the hop.
bool TaskRunner::decideRedirectEarly() {
  auto task = task_.lock();
  if (!task) return true;
  auto answer = decideRedirect(*task, hop_.request);
  if (!answer) {
    callbackError_ = answer.error();
    return false;
  }
  hop_.decision = std::move(*answer);
  return true;
}

std::size_t TaskRunner::onBodyData(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (isDownload_) {
    if (digest_) digest_->update(Bytes(bytes, size));
    file_->append(bytes, size);
    if (file_->isFlushDue()) {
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
  if (auto task = task_.lock(); task && task->isCancelled()) return CURL_READFUNC_ABORT;
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer);
  std::int64_t count = -1;
  if (uploadStream_) {
    count = uploadStream_->read(bytes, size);
    if (count < 0) {
      callbackError_ = uploadStream_->streamError().value_or(urlError(URLErrorCode::unknown));
    }
  } else {
    do {
      count = ::read(uploadFd_, bytes, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) callbackError_ = Error::fromErrno(errno, "read", *uploadPath_);
  }
  if (count < 0) return CURL_READFUNC_ABORT;
  hop_.bodyBytesRead += count;
  return static_cast<std::size_t>(count);
}

int TaskRunner::onProgress(std::int64_t uploaded) {
  auto task = task_.lock();
  if (!task || task->isCancelled()) return 1;
  if (!isDownload_) {
    reportSent(uploaded);
    return 0;
  }
  if (file_->isFlushDue()) {
    if (auto flushed = flushAndReport(); !flushed) {
      callbackError_ = flushed.error();
      return 1;
    }
  }
  return 0;
}

// --- Reporting ---------------------------------------------------------------------------------

Result<void> TaskRunner::flushAndReport() {
  auto flushed = file_->flush();
  if (!flushed) return fail(flushed.error());
  std::int64_t total = file_->totalBytes();
  if (!reportBody_ || total == reportedWritten_) return {};
  std::int64_t step = total - reportedWritten_;
  reportedWritten_ = total;
  post([step, total, expected = expectedLength_](URLSessionDelegate& delegate, URLSession& session,
                                                 URLSessionTask& task) {
    delegate.didWriteData(session, static_cast<URLSessionDownloadTask&>(task), step, total,
                          expected);
  });
  return {};
}

void TaskRunner::reportSent(std::int64_t uploaded) {
  uploaded = std::min(uploaded, hop_.bodyBytesRead);
  if (isDownload_ || !sendBody_ || uploaded <= hop_.reportedSent) return;
  std::int64_t step = uploaded - hop_.reportedSent;
  hop_.reportedSent = uploaded;
  post([step, uploaded, expected = uploadLength_](URLSessionDelegate& delegate, URLSession& session,
                                                  URLSessionTask& task) {
    delegate.didSendBodyData(session, task, step, uploaded, expected);
  });
}

void TaskRunner::acceptRedirectAsFinal(URLSessionTask& task,
                                       std::shared_ptr<const HTTPURLResponse> response) {
  expectedLength_ = response->expectedContentLength();
  task.setResponse(std::move(response));
  reportBody_ = true;
}

template <class F>
void TaskRunner::post(F callback) {
  auto task = task_.lock();
  if (!task) return;
  session_->queue().async(
      [session = session_, task = std::move(task), callback = std::move(callback)]() mutable {
        if (auto delegate = session->delegate()) callback(*delegate, *session, *task);
      });
}

// --- Asking the delegate -----------------------------------------------------------------------

std::uint64_t TaskRunner::beginWait() {
  std::lock_guard lock(waitMutex_);
  answered_ = false;
  redirectAnswer_.reset();
  streamAnswer_.reset();
  return ++waitSerial_;
}

bool TaskRunner::waitForAnswer(std::uint64_t serial) {
  auto task = task_.lock();
  std::unique_lock lock(waitMutex_);
  waitChanged_.wait(
      lock, [&] { return (answered_ && waitSerial_ == serial) || !task || task->isCancelled(); });
  return answered_ && task && !task->isCancelled();
}

void TaskRunner::wakeForCancel() {
  std::lock_guard lock(waitMutex_);
  waitChanged_.notify_all();
}

void TaskRunner::settleRedirect(std::uint64_t serial, std::optional<URLRequest> request) {
  std::lock_guard lock(waitMutex_);
  if (serial != waitSerial_ || answered_) return;
  answered_ = true;
  redirectAnswer_ = std::move(request);
  waitChanged_.notify_all();
}

void TaskRunner::settleBodyStream(std::uint64_t serial, std::unique_ptr<InputStream> stream) {
  std::lock_guard lock(waitMutex_);
  if (serial != waitSerial_ || answered_) return;
  answered_ = true;
  streamAnswer_ = std::move(stream);
  waitChanged_.notify_all();
}

Result<std::optional<URLRequest>> TaskRunner::askRedirect(
    URLSessionTask& /*task*/, std::shared_ptr<const HTTPURLResponse> response,
    URLRequest proposed) {
  std::uint64_t serial = beginWait();
  std::weak_ptr<TaskRunner> weak = weak_from_this();
  session_->queue().async([session = session_, task = task_.lock(), response, proposed, weak,
                           serial]() mutable {
    auto handler = [weak, serial](std::optional<URLRequest> request) {
      if (auto runner = weak.lock()) runner->settleRedirect(serial, std::move(request));
    };
    auto delegate = session->delegate();
    if (!delegate || !task) return handler(std::move(proposed));
    delegate->willPerformHTTPRedirection(*session, *task, *response, std::move(proposed), handler);
  });
  if (!waitForAnswer(serial)) return fail(urlError(URLErrorCode::cancelled));
  std::lock_guard lock(waitMutex_);
  return std::move(redirectAnswer_);
}

Result<std::unique_ptr<InputStream>> TaskRunner::askBodyStream(URLSessionTask& /*task*/) {
  std::uint64_t serial = beginWait();
  std::weak_ptr<TaskRunner> weak = weak_from_this();
  session_->queue().async([session = session_, task = task_.lock(), weak, serial] {
    auto handler = [weak, serial](std::unique_ptr<InputStream> stream) {
      if (auto runner = weak.lock()) runner->settleBodyStream(serial, std::move(stream));
    };
    auto delegate = session->delegate();
    if (!delegate || !task) return handler(nullptr);
    delegate->needNewBodyStream(*session, *task, handler);
  });
  if (!waitForAnswer(serial)) return fail(urlError(URLErrorCode::cancelled));
  std::lock_guard lock(waitMutex_);
  // Without a stream there is no body to send.
  if (!streamAnswer_) return fail(urlError(URLErrorCode::unknown));
  return std::move(streamAnswer_);
}

// --- The end -----------------------------------------------------------------------------------

void TaskRunner::finish(URLSessionTask& task, Result<void> outcome) {
  if (isDownload_) {
    finishDownload(task, std::move(outcome));
  } else {
    finishUpload(task, std::move(outcome));
  }
  // Runs after the last callback: the session may let go of its delegate.
  session_->queue().async([session = session_] { session->taskFinished(); });
  task.clearRunner();
}

void TaskRunner::finishDownload(URLSessionTask& /*task*/, Result<void> outcome) {
  if (outcome && file_) {
    if (auto flushed = flushAndReport(); !flushed) outcome = fail(flushed.error());
  }
  if (outcome && file_) {
    if (auto closed = file_->finishWriting(); !closed) outcome = fail(closed.error());
  }
  auto taskRef = task_.lock();
  if (!outcome) {
    if (file_) file_->remove();  // a failed download leaves no temporary file behind
    std::optional<AnyError> error = outcome.error();
    session_->queue().async([session = session_, task = taskRef, completion = completion_, error] {
      if (completion) return completion(std::nullopt, task->response(), error);
      if (auto delegate = session->delegate())
        delegate->didCompleteWithError(*session, *task, error);
    });
    return;
  }
  if (digest_ && taskRef) {
    static_cast<URLSessionDownloadTask&>(*taskRef).setBodyDigest(digest_->finishHex());
  }
  session_->queue().async(
      [session = session_, task = taskRef, completion = completion_, file = file_] {
        URL location = URL::fileURL(file->path());
        if (completion) {
          completion(location, task->response(), std::nullopt);
          file->remove();
          return;
        }
        auto delegate = session->delegate();
        auto& downloadTask = static_cast<URLSessionDownloadTask&>(*task);
        if (delegate) delegate->didFinishDownloadingTo(*session, downloadTask, location);
        file->remove();
        if (delegate) delegate->didCompleteWithError(*session, *task, std::nullopt);
      });
}

void TaskRunner::finishUpload(URLSessionTask& /*task*/, Result<void> outcome) {
  closeUploadSource();
  std::optional<AnyError> error;
  if (!outcome) error = outcome.error();
  post([error](URLSessionDelegate& delegate, URLSession& session, URLSessionTask& task) {
    delegate.didCompleteWithError(session, task, error);
  });
}

void TaskRunner::closeUploadSource() {
  if (uploadFd_ >= 0) ::close(uploadFd_);
  uploadFd_ = -1;
  if (uploadStream_) uploadStream_->close();
  uploadStream_.reset();
}

}  // namespace mev::platform::net
