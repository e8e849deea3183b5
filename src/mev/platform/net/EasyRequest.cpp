#include "mev/platform/net/EasyRequest.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/url.hpp>
#include <cmath>

#include "mev/platform/net/HeaderName.h"
#include "mev/platform/net/HttpSyntax.h"
#include "mev/platform/net/URLError.h"

namespace mev::platform::net {
namespace {

constexpr long receiveBufferSize = 256 * 1024;
// libcurl's largest: a body goes out in few large sends (2.6 against 3.5 GB/s at 512 KiB).
constexpr long uploadBufferSize = 2 * 1024 * 1024;

CURL* curlOf(void* easy) {
  return static_cast<CURL*>(easy);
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

Result<void> checkScheme(const URLRequest& request) {
  auto parsed = boost::urls::parse_uri(request.url.absoluteString());
  if (!parsed) return fail(urlError(URLErrorCode::badURL));
  auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return fail(urlError(URLErrorCode::unsupportedURL));
  }
  if (parsed->encoded_host().empty()) return fail(urlError(URLErrorCode::badURL));
  return {};
}

// A method or header field that would break the request line or framing is never sent.
bool isWritable(const URLRequest& request) {
  if (!request.httpMethod.empty() && !isToken(request.httpMethod)) return false;
  return std::all_of(
      request.allHTTPHeaderFields().begin(), request.allHTTPHeaderFields().end(),
      [](const auto& field) { return isToken(field.first) && isFieldValue(field.second); });
}

Result<std::optional<std::string>> pinnedHost(const URLRequest& request,
                                              const URLSessionConfiguration& configuration) {
  const auto& resolver = configuration.hostResolver;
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

}  // namespace

Result<std::optional<std::string>> EasyRequest::admit(
    const URLRequest& request, const URLSessionConfiguration& configuration) {
  if (auto scheme = checkScheme(request); !scheme) return fail(scheme.error());
  if (!isWritable(request)) return fail(urlError(URLErrorCode::badURL));
  const auto& online = configuration.networkAvailable;
  if (online && !online()) return fail(urlError(URLErrorCode::notConnectedToInternet));
  return pinnedHost(request, configuration);
}

EasyRequest::~EasyRequest() {
  release();
}

bool EasyRequest::make(EasyHandlePool& pool) {
  release(&pool);
  easy_ = pool.take();
  return easy_ != nullptr;
}

void EasyRequest::release(EasyHandlePool* pool) {
  if (easy_ && pool && ended_) {
    pool->giveBack(easy_);
  } else if (easy_) {
    curl_easy_cleanup(curlOf(easy_));
  }
  easy_ = nullptr;
  ended_ = false;
  if (headerList_) curl_slist_free_all(static_cast<curl_slist*>(headerList_));
  headerList_ = nullptr;
  if (resolveList_) curl_slist_free_all(static_cast<curl_slist*>(resolveList_));
  resolveList_ = nullptr;
}

void EasyRequest::configure(const URLRequest& request, const std::optional<std::string>& pinned,
                            void* share, Body body, std::int64_t uploadLength) {
  CURL* e = curlOf(easy_);
  curl_easy_setopt(e, CURLOPT_URL, request.url.absoluteString().c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Connections, DNS answers and TLS sessions of every session on the engine.
  curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(share));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receiveBufferSize);
  // A proxy named in the environment never sees traffic meant for this machine.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  configureTimeouts(request);
  configureSpeedLimit(request);
  configureBody(request, body, uploadLength);

  headerList_ = headerListFor(request);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headerList_));
  if (pinned) {
    resolveList_ = curl_slist_append(nullptr, pinned->c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, static_cast<curl_slist*>(resolveList_));
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // the pinned address is where this request goes
  }
}

// An idle timeout: fail only when no byte moves for the whole interval.
void EasyRequest::configureTimeouts(const URLRequest& request) {
  CURL* e = curlOf(easy_);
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
}

void EasyRequest::configureSpeedLimit(const URLRequest& request) {
  if (!request.maxBytesPerSecond) return;
  CURL* e = curlOf(easy_);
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

void EasyRequest::configureBody(const URLRequest& request, Body body, std::int64_t uploadLength) {
  CURL* e = curlOf(easy_);
  const std::string& method = request.httpMethod;
  auto customMethod = [&](const char* plain) {
    if (!method.empty() && method != plain) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  };
  if (body == Body::upload) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadLength));
    customMethod("PUT");
  } else if (body == Body::post && request.httpBody) {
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
}

}  // namespace mev::platform::net
