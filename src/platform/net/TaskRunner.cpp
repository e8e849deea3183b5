#include "mev/net/TaskRunner.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url.hpp>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "mev/foundation/FileManager.h"
#include "mev/net/HeaderName.h"
#include "mev/net/HttpSyntax.h"
#include "mev/net/RedirectRequest.h"
#include "mev/net/TransferEngine.h"
#include "mev/net/TransferLoop.h"
#include "mev/net/URLError.h"

namespace mev::platform::net {
namespace {

constexpr int maximumRedirects = 16;
constexpr long receiveBufferSize = 256 * 1024;
// libcurl's largest: a body goes out in few large sends (2.6 against 3.5 GB/s at 512 KiB).
constexpr long uploadBufferSize = 2 * 1024 * 1024;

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

// A rate-limited transfer's socket buffers stay small: libcurl checks its limit between rounds of
// reads, and what the kernel has buffered meanwhile (megabytes on a fast link) would come in one.
extern "C" int limitedBuffersTrampoline(void* bytes, curl_socket_t socket, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  const int size = static_cast<int>(reinterpret_cast<std::intptr_t>(bytes));
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  return CURL_SOCKOPT_OK;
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

curl_slist* headerListFor(const URLRequest& request) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : request.allHTTPHeaderFields()) {
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add a form Content-Type to bodies and wait for 100-continue.
  if (!request.value("Content-Type")) add("Content-Type:");
  if (!request.value("Expect")) add("Expect:");
  return list;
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

std::string fileNameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Error sizeChanged(const std::string& path) {
  return Error::file(FileErrorCode::readUnknown,
                     "The file '" + fileNameOf(path) + "' changed size while it was sent.", path);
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

TaskRunner::~TaskRunner() {
  if (keptDigest_) keptDigest_->stop();
  releaseEasy();
  closeUploadSource();
}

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

std::shared_ptr<TaskRunner> TaskRunner::upload(std::shared_ptr<URLSession> session,
                                               std::shared_ptr<URLSessionUploadTask> task,
                                               UploadBody body) {
  auto runner = std::make_shared<TaskRunner>(std::move(session), std::move(task), Body::parts,
                                             body.filePath, nullptr);
  runner->parts_ = std::move(body);
  return runner;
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
    if (self.inLoop_) self.loop().remove(self.easy_);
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
  if (isDownload_) {
    auto file = TemporaryDownloadFile::create(temporaryDirectoryPath(session_->configuration()));
    if (!file) return finish(fail(file.error()));
    file_ = std::make_shared<TemporaryDownloadFile>(std::move(*file));
  }
  beginHop();
}

void TaskRunner::beginHop() {
  if (isCancelled()) return finish(fail(urlError(URLErrorCode::cancelled)));
  URLRequest request = running_->currentRequest();
  if (auto scheme = checkScheme(request); !scheme) return finish(scheme);
  if (!isWritable(request)) return finish(fail(urlError(URLErrorCode::badURL)));
  const auto& online = session_->configuration().networkAvailable;
  if (online && !online()) return finish(fail(urlError(URLErrorCode::notConnectedToInternet)));
  auto pinned = resolveHost(request);
  if (!pinned) return finish(fail(pinned.error()));
  closeUploadSource();
  if (!isDownload_ && sendBody_) {
    if (uploadBody_ == Body::stream) return askBodyStream(std::move(request), std::move(*pinned));
    if (auto opened = openBody(); !opened) return finish(opened);
  }
  startHop(std::move(request), std::move(*pinned));
}

void TaskRunner::startHop(URLRequest request, std::optional<std::string> pinned) {
  if (ended_) return;
  CURL* easy = curl_easy_init();
  if (!easy) return finish(fail(urlError(URLErrorCode::unknown)));
  releaseEasy();
  easy_ = easy;
  hop_ = Hop(request);
  reportBody_ = false;
  callbackError_.reset();
  configure(easy_, request, pinned);
  std::weak_ptr<TaskRunner> weak = weak_from_this();
  inLoop_ = loop().add(easy_, [weak](int code) {
    if (auto runner = weak.lock()) runner->hopDone(code);
  });
  if (!inLoop_) finish(fail(urlError(URLErrorCode::unknown)));
}

void TaskRunner::hopDone(int curlCode) {
  inLoop_ = false;
  if (ended_) return;
  if (auto outcome = hopOutcome(curlCode); !outcome) return finish(outcome);
  if (!hop_.isRedirect) return finish({});
  // An upload has decided while the redirect's header fields came in (`onHeadersDone`).
  if (hop_.decision) return followRedirect(std::move(*hop_.decision));
  auto proposed = proposedRedirect(hop_.request);
  if (!proposed) return finish(fail(proposed.error()));
  auto response =
      std::make_shared<const HTTPURLResponse>(hop_.request.url, hop_.statusCode, hop_.headerFields);
  askRedirect(std::move(response), std::move(*proposed), false);
}

Result<void> TaskRunner::hopOutcome(int curlCode) {
  CURL* e = curlOf(easy_);
  if (!isDownload_ && sendBody_) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    reportSent(uploaded);
  }
  closeUploadSource();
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
  ++redirects_;
  if (file_) {
    if (auto emptied = file_->truncate(); !emptied) return finish(emptied);
  }
  if (redirectDropsBody(hop_.statusCode, hop_.request.httpMethod)) sendBody_ = false;
  running_->setCurrentRequest(std::move(*next));
  beginHop();
}

Result<URLRequest> TaskRunner::proposedRedirect(const URLRequest& request) {
  if (redirects_ == maximumRedirects) return fail(urlError(URLErrorCode::httpTooManyRedirects));
  return redirectRequest(request, hop_.statusCode, hop_.location);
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

// The body of a file or of pieces, from its first byte (again, after a redirect that keeps it).
Result<void> TaskRunner::openBody() {
  if (uploadBody_ == Body::parts) {
    partsOffset_ = 0;
    uploadLength_ = parts_.length();
    return {};
  }
  uploadFd_ = ::open(uploadPath_->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (uploadFd_ < 0 || ::fstat(uploadFd_, &status) != 0) {
    return fail(Error::fromErrno(errno, "opened", *uploadPath_));
  }
  uploadLength_ = status.st_size;
  return {};
}

void TaskRunner::configure(void* easy, const URLRequest& request,
                           const std::optional<std::string>& pinned) {
  CURL* e = curlOf(easy);
  curl_easy_setopt(e, CURLOPT_URL, request.url.absoluteString().c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Connections, DNS answers and TLS sessions of every session on the engine.
  curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(session_->engine().share()));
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
    // libcurl reads up to a hundred times in one go while data keeps coming: each read holds a
    // two-hundredth of a second's worth, the socket's buffers an eighth.
    const long readSize = static_cast<long>(
        std::clamp<curl_off_t>(limit / 200, 1024, static_cast<curl_off_t>(receiveBufferSize)));
    const long socketBuffer =
        static_cast<long>(std::clamp<curl_off_t>(limit / 8, 16 * 1024, 4 * 1024 * 1024));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, readSize);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &limitedBuffersTrampoline);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, reinterpret_cast<void*>(std::intptr_t{socketBuffer}));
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
  if (!isDownload_ && sendBody_) {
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
    // Copied: the request changes with every hop.
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.httpBody->data());
    customMethod("POST");
  } else if (sameHeaderName(method, "HEAD")) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    customMethod("HEAD");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    customMethod("GET");
  }

  headerList_ = headerListFor(request);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headerList_));
  if (pinned) {
    resolveList_ = curl_slist_append(nullptr, pinned->c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, static_cast<curl_slist*>(resolveList_));
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // the pinned address is where this request goes
  }
}

// --- libcurl callbacks -------------------------------------------------------------------------

std::size_t TaskRunner::onHeaderLine(const char* data, std::size_t size) {
  if (hop_.headersDone) return size;  // trailer fields of a chunked body, or a paused line again
  std::string_view line(data, size);
  if (line != "\r\n" && line != "\n") return size;
  long status = 0;
  curl_easy_getinfo(curlOf(easy_), CURLINFO_RESPONSE_CODE, &status);
  // The end of an interim 1xx response: the real one follows.
  if (status < 200) return size;
  hop_.statusCode = static_cast<int>(status);
  hop_.headerFields = receivedFields(curlOf(easy_));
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
    curl_easy_getinfo(curlOf(easy_), CURLINFO_SIZE_UPLOAD_T, &uploaded);
    reportSent(uploaded);
  }
  if (hop_.isRedirect) return isDownload_ || decideRedirectEarly();
  auto response =
      std::make_shared<const HTTPURLResponse>(hop_.request.url, hop_.statusCode, hop_.headerFields);
  expectedLength_ = response->expectedContentLength();
  running_->setResponse(std::move(response));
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
  const bool append = hop_.statusCode == 206;
  std::function<std::optional<AnyError>(std::int64_t)> accept;
  if (append && downloadOptions_.checkAppend) {
    accept = [this](std::int64_t kept) {
      return downloadOptions_.checkAppend(*running_->response(), kept);
    };
  }
  // The kept bytes are not read here: for a large file that would hold every other transfer.
  auto resumable =
      TemporaryDownloadFile::openResumable(*downloadOptions_.resumableBodyPath, append, accept);
  if (!resumable) {
    callbackError_ = resumable.error();
    return false;
  }
  file_->remove();
  file_ = std::make_shared<TemporaryDownloadFile>(std::move(*resumable));
  if (append && digest_) {
    auto reader = file_->reader();
    if (!reader) {
      callbackError_ = reader.error();
      return false;
    }
    keptDigest_ = std::make_shared<KeptBytesDigest>(std::move(*reader), std::move(*digest_));
    digest_.reset();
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
  digest_ = kept->takeDigest();
  loop().resume(easy_);
}

// An upload has no file for the redirect's body: the delegate decides before the body is read,
// so that a followed redirect's body is dropped as it arrives and a refused one's body reaches the
// delegate as the final response's, never held here whatever its size. The hop is paused until
// the answer comes; false aborts the hop.
bool TaskRunner::decideRedirectEarly() {
  auto proposed = proposedRedirect(hop_.request);
  if (!proposed) {
    callbackError_ = proposed.error();
    return false;
  }
  auto response =
      std::make_shared<const HTTPURLResponse>(hop_.request.url, hop_.statusCode, hop_.headerFields);
  askRedirect(std::move(response), std::move(*proposed), true);
  return true;
}

std::size_t TaskRunner::onBodyData(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (isDownload_) {
    if (digest_) digest_->update(Bytes(bytes, size));
    if (auto written = file_->append(bytes, size); !written) {
      callbackError_ = written.error();
      return 0;
    }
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
  if (isCancelled()) return CURL_READFUNC_ABORT;
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer);
  std::int64_t count = -1;
  if (uploadBody_ == Body::parts) {
    std::size_t read = readParts(bytes, size);
    if (callbackError_) return CURL_READFUNC_ABORT;
    count = static_cast<std::int64_t>(read);
  } else if (uploadStream_) {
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

// The next bytes of head, file and tail, straight into libcurl's buffer. The file must hold its
// announced length: it is checked where its part ends, before any byte of the tail goes out.
std::size_t TaskRunner::readParts(std::uint8_t* bytes, std::size_t size) {
  const auto headLength = static_cast<std::int64_t>(parts_.head.size());
  const std::int64_t fileEnd = headLength + parts_.fileLength;
  std::size_t filled = 0;
  while (filled < size && partsOffset_ < parts_.length()) {
    std::size_t room = size - filled;
    if (partsOffset_ < headLength) {
      auto n = std::min<std::size_t>(room, static_cast<std::size_t>(headLength - partsOffset_));
      std::copy_n(parts_.head.data() + partsOffset_, n, bytes + filled);
      filled += n;
      partsOffset_ += static_cast<std::int64_t>(n);
    } else if (partsOffset_ < fileEnd) {
      auto want = std::min<std::size_t>(room, static_cast<std::size_t>(fileEnd - partsOffset_));
      ssize_t got = ::pread(parts_.file.get(), bytes + filled, want, partsOffset_ - headLength);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        callbackError_ = Error::fromErrno(errno, "read", parts_.filePath);
        return 0;
      }
      if (got == 0) {  // the file ends before its announced length
        callbackError_ = sizeChanged(parts_.filePath);
        return 0;
      }
      filled += static_cast<std::size_t>(got);
      partsOffset_ += got;
      // Returned at once, so that the tail is never in the same block as unchecked file bytes.
      if (partsOffset_ == fileEnd) return filled;
    } else {
      if (partsOffset_ == fileEnd) {
        std::uint8_t extra = 0;
        ssize_t more = ::pread(parts_.file.get(), &extra, 1, parts_.fileLength);
        if (more != 0) {
          callbackError_ = more > 0 ? sizeChanged(parts_.filePath)
                                    : Error::fromErrno(errno, "read", parts_.filePath);
          return 0;
        }
      }
      auto tailOffset = static_cast<std::size_t>(partsOffset_ - fileEnd);
      auto n = std::min(room, parts_.tail.size() - tailOffset);
      std::copy_n(parts_.tail.data() + tailOffset, n, bytes + filled);
      filled += n;
      partsOffset_ += static_cast<std::int64_t>(n);
    }
  }
  return filled;
}

int TaskRunner::onProgress(std::int64_t uploaded) {
  if (!running_ || isCancelled()) return 1;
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
  loop().resume(easy_);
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
  uploadStream_ = std::move(stream);
  uploadStream_->open();
  if (auto error = uploadStream_->streamError()) return finish(fail(*error));
  uploadLength_ = contentLengthOf(request).value_or(-1);
  startHop(std::move(request), std::move(pinned));
}

// --- The end -----------------------------------------------------------------------------------

void TaskRunner::finish(Result<void> outcome) {
  if (ended_) return;
  ended_ = true;
  if (keptDigest_) keptDigest_->stop();  // its next block is not read
  if (inLoop_) loop().remove(easy_);
  inLoop_ = false;
  releaseEasy();
  if (isDownload_) {
    finishDownload(std::move(outcome));
  } else {
    finishUpload(std::move(outcome));
  }
  // Runs after the last callback: the session may let go of its delegate. The runner goes with
  // this job, so that the task and the session are let go of on the queue, not on the loop.
  auto self = shared_from_this();
  auto task = std::move(running_);
  task->clearRunner();
  session_->queue().async([session = session_, task = std::move(task), self = std::move(self)] {
    session->taskFinished();
  });
}

void TaskRunner::finishDownload(Result<void> outcome) {
  if (outcome && file_) {
    if (auto flushed = flushAndReport(); !flushed) outcome = fail(flushed.error());
  }
  if (outcome && file_) {
    if (auto closed = file_->finishWriting(); !closed) outcome = fail(closed.error());
  }
  if (!outcome) {
    if (file_) file_->remove();  // a failed download leaves no temporary file behind
    std::optional<AnyError> error = outcome.error();
    session_->queue().async([session = session_, task = running_, completion = completion_, error] {
      if (completion) return completion(std::nullopt, task->response(), error);
      if (auto delegate = session->delegate())
        delegate->didCompleteWithError(*session, *task, error);
    });
    return;
  }
  if (digest_ && running_) {
    static_cast<URLSessionDownloadTask&>(*running_).setBodyDigest(digest_->finishHex());
  }
  session_->queue().async(
      [session = session_, task = running_, completion = completion_, file = file_] {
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

void TaskRunner::finishUpload(Result<void> outcome) {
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

void TaskRunner::releaseEasy() {
  if (easy_) curl_easy_cleanup(curlOf(easy_));
  easy_ = nullptr;
  if (headerList_) curl_slist_free_all(static_cast<curl_slist*>(headerList_));
  headerList_ = nullptr;
  if (resolveList_) curl_slist_free_all(static_cast<curl_slist*>(resolveList_));
  resolveList_ = nullptr;
}

}  // namespace mev::platform::net
