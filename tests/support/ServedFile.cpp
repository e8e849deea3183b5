/*
 * Serves one in-memory body over HTTP and keeps a log of what was asked. The closure from
 * handler() passes a request to answer(), which logs it, then either fails it or builds a full,
 * partial or 416 answer, and finally adds the validator, pacing, cut and adjustment. One mutex
 * covers the validator, the counters, the logs and edits made through change(), so an answer is
 * built from one consistent state. The body is const and is read without regard to that lock.
 */
#include "ServedFile.h"

#include <algorithm>
#include <charconv>

namespace mev::testing {

namespace {

// N of "bytes=N-"; absent for any other range.
std::optional<std::uint64_t> openRangeStart(const std::string& range) {
  // Checking the prefix first guarantees that skipping 6 characters stays inside the text.
  if (!range.starts_with("bytes=") || !range.ends_with("-")) return std::nullopt;
  std::uint64_t start = 0;
  const char* first = range.data() + 6;
  const char* last = range.data() + range.size() - 1;
  auto [end, error] = std::from_chars(first, last, start);
  // The whole stretch before the final dash must be digits: "bytes=4096-" gives 4096, while
  // "bytes=1-2-" stops at the inner dash and is refused. A number past 64 bits sets the error.
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return start;
}

// N and M of "bytes=N-M"; absent for any other range.
std::optional<std::pair<std::uint64_t, std::uint64_t>> closedRange(const std::string& range) {
  if (!range.starts_with("bytes=")) return std::nullopt;
  const char* at = range.data() + 6;
  const char* stop = range.data() + range.size();
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  auto [dash, error] = std::from_chars(at, stop, first);
  if (error != std::errc() || dash == stop || *dash != '-') return std::nullopt;
  auto [end, error2] = std::from_chars(dash + 1, stop, last);
  // "bytes=5-" fails here for want of a second number and is left to openRangeStart; "bytes=5-2"
  // fails for running backwards.
  if (error2 != std::errc() || end != stop || dash + 1 == stop || last < first) return std::nullopt;
  return std::pair{first, last};
}

}  // namespace

ServedFile::ServedFile(std::string body, std::string validator)
    : body_(std::move(body)), validator_(std::move(validator)) {}

HttpTestServer::Handler ServedFile::handler() {
  // The closure owns a share of this object, so a route can outlive the test's own pointer. The
  // object must already be held by a shared_ptr, or shared_from_this() throws.
  return [self = shared_from_this()](const HttpTestServer::Request& request) {
    return self->answer(request);
  };
}

void ServedFile::setValidator(std::string validator) {
  std::lock_guard lock(mutex_);
  validator_ = std::move(validator);
}

std::vector<std::string> ServedFile::rangesAsked() const {
  std::lock_guard lock(mutex_);
  return ranges_;
}

std::vector<std::chrono::steady_clock::time_point> ServedFile::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

HttpTestServer::Response ServedFile::whole() {
  HttpTestServer::Response response;
  response.status = 200;
  response.body = body_;
  return response;
}

void ServedFile::change(const std::function<void(Behaviour&)>& edit) {
  std::lock_guard lock(mutex_);
  // The edit runs under the mutex, which is not recursive: it must not call back into this
  // object's locking methods.
  edit(behaviour);
}

HttpTestServer::Response ServedFile::answer(const HttpTestServer::Request& request) {
  std::lock_guard lock(mutex_);
  arrivals_.push_back(std::chrono::steady_clock::now());
  const std::string range = request.header("Range").value_or("");
  ranges_.push_back(range);
  // With failFirst at 2, counts 0 and 1 fail and the third request is served. Failures are logged
  // above but return before the drop counter, so they use up none of dropTimes.
  if (requests_++ < behaviour.failFirst) {
    auto failure = HttpTestServer::Response::text(behaviour.failStatus, "try later");
    if (behaviour.retryAfter) failure.header("Retry-After", *behaviour.retryAfter);
    return failure;
  }

  HttpTestServer::Response response = whole();
  auto start = openRangeStart(range);
  auto closed = closedRange(range);
  // A request without If-Range is compared with the validator itself and so counts as current; a
  // stale one leaves the whole 200 answer in place.
  const bool current = request.header("If-Range").value_or(validator_) == validator_;
  if (behaviour.honourRanges && closed && current && closed->first < body_.size()) {
    // An end past the body is clamped: for 100 bytes, "bytes=90-200" sends the 10 bytes 90-99. The
    // check above that the start lies inside the body also rules out an empty one, where size() -
    // 1 would wrap.
    const std::uint64_t last = std::min<std::uint64_t>(closed->second, body_.size() - 1);
    response.status = 206;
    response.body = body_.substr(closed->first, last - closed->first + 1);
    response.header("Content-Range", "bytes " + std::to_string(closed->first) + "-" +
                                         std::to_string(last) + "/" + std::to_string(body_.size()));
  } else if (behaviour.honourRanges && start && current) {
    if (*start >= body_.size()) {
      response = HttpTestServer::Response::text(416, "");
      response.header("Content-Range", "bytes */" + std::to_string(body_.size()));
    } else {
      response.status = 206;
      response.body = body_.substr(*start);
      response.header("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                           std::to_string(body_.size() - 1) + "/" +
                                           std::to_string(body_.size()));
    }
  }
  response.header(behaviour.lastModifiedOnly ? "Last-Modified" : "ETag", validator_);
  if (behaviour.acceptRanges) response.header("Accept-Ranges", "bytes");
  response.pieceSize = behaviour.pieceSize;
  response.pause = behaviour.pause;
  // An answer without a body, such as the 416, does not use up a drop.
  if (behaviour.dropAfterBytes && drops_ < behaviour.dropTimes && !response.body.empty()) {
    ++drops_;
    response.closeAfterBodyBytes = behaviour.dropAfterBytes;
  }
  // Runs last so that it can override whatever was set above, and still under the mutex.
  if (behaviour.adjust) behaviour.adjust(range, response);
  return response;
}

}  // namespace mev::testing
