/*
 * Turns session callbacks into data that a test can wait for and read from its own thread. A
 * callback first adds an event through record(), then stores what it was given, such as body
 * bytes, the error or the file's content. Completion raises a counter and wakes
 * waitForCompletion(), after which the getters return copies. One mutex guards the recorded state,
 * but onRedirect and bodyStreamPath are read without it, so they must be set before the task
 * starts.
 */
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mev/platform/net/URLSession.h"
#include "mev/platform/net/URLSessionDelegate.h"

namespace mev::testing {

/// A session delegate that records every callback (name, numbers, thread) for assertions, and
/// answers redirects and body-stream requests as the test says.
class RecordingDelegate : public platform::net::URLSessionDelegate {
 public:
  using URLRequest = platform::net::URLRequest;
  using HTTPURLResponse = platform::net::HTTPURLResponse;

  struct Event {
    std::string name;
    // Their meaning depends on the name: for "sent" and "write" they are the bytes of this step,
    // the total so far and the expected total; for "redirect" a is the status, for "data" the
    // size. Unused ones stay 0.
    std::int64_t a = 0, b = 0, c = 0;
    std::thread::id thread;
    /// The task's response at the time of the callback.
    std::shared_ptr<const HTTPURLResponse> response;
  };

  /// Redirect policy; default: follow the proposed request.
  std::function<std::optional<URLRequest>(const HTTPURLResponse&, URLRequest)> onRedirect;
  /// The file that needNewBodyStream streams.
  std::string bodyStreamPath;

  void willPerformHTTPRedirection(platform::net::URLSession&, platform::net::URLSessionTask& task,
                                  const HTTPURLResponse& response, URLRequest newRequest,
                                  RedirectHandler completionHandler) override {
    record(task, "redirect", response.statusCode());
    {
      // The lock ends with this block, before the policy and the handler run. Either may then call
      // back into this object without a deadlock, as the mutex is not recursive.
      std::lock_guard lock(mutex_);
      // The request is copied here because it is moved away just below.
      redirects_.push_back({response.statusCode(), newRequest});
    }
    completionHandler(onRedirect ? onRedirect(response, std::move(newRequest))
                                 : std::optional<URLRequest>(std::move(newRequest)));
  }

  void didSendBodyData(platform::net::URLSession&, platform::net::URLSessionTask& task,
                       std::int64_t sent, std::int64_t total, std::int64_t expected) override {
    record(task, "sent", sent, total, expected);
  }

  void needNewBodyStream(platform::net::URLSession&, platform::net::URLSessionTask& task,
                         BodyStreamHandler completionHandler) override {
    record(task, "needStream");
    // The test stands for the caller here, which hands the session an opened file.
    platform::FileDescriptor file(::open(bodyStreamPath.c_str(), O_RDONLY | O_CLOEXEC));
    platform::Result<platform::FileDescriptor> opened = std::move(file);
    // A failed open still becomes a stream, one that holds the error instead of a descriptor.
    // Nothing that could change errno may come between the open and this line.
    if (!opened->valid()) opened = platform::failFromErrno("opened", bodyStreamPath);
    completionHandler(
        std::make_unique<platform::net::InputStream>(std::move(opened), bodyStreamPath));
  }

  void didReceiveData(platform::net::URLSession&, platform::net::URLSessionTask& task,
                      const platform::Data& data) override {
    // The event and the bytes are stored under separate locks, so a reader in between can see the
    // event without its data; wait for completion before comparing them.
    record(task, "data", static_cast<std::int64_t>(data.size()));
    std::lock_guard lock(mutex_);
    received_.append(data.begin(), data.end());
  }

  void didWriteData(platform::net::URLSession&, platform::net::URLSessionDownloadTask& task,
                    std::int64_t written, std::int64_t total, std::int64_t expected) override {
    record(task, "write", written, total, expected);
  }

  void didFinishDownloadingTo(platform::net::URLSession&,
                              platform::net::URLSessionDownloadTask& task,
                              const platform::URL& location) override {
    record(task, "finish");
    // The file must be read during the callback, since the session may remove it afterwards. A
    // file that cannot be opened gives an empty string.
    std::ifstream in(location.path(), std::ios::binary);
    std::lock_guard lock(mutex_);
    location_ = location.path();
    downloaded_ = std::string(std::istreambuf_iterator<char>(in), {});
  }

  void didCompleteWithError(platform::net::URLSession&, platform::net::URLSessionTask& task,
                            std::optional<platform::AnyError> error) override {
    // Recorded before the counter goes up, so a thread woken by the completion finds this event in
    // the list.
    record(task, "complete");
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
      ++completions_;
    }
    completed_.notify_all();
  }

  /// Waits for `count` calls of didCompleteWithError; false on time-out.
  bool waitForCompletion(int count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // The counter runs over the delegate's whole life, so a second task on the same delegate needs
    // a count of 2. Because the count is tested first, a completion that came before the wait is
    // not missed.
    std::unique_lock lock(mutex_);
    return completed_.wait_for(lock, timeout, [&] { return completions_ >= count; });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& event : events()) {
      // Repeats in a row are merged, so write, write, finish becomes write, finish. A name that
      // returns after another one is listed again.
      if (names.empty() || names.back() != event.name) names.push_back(event.name);
    }
    return names;
  }
  std::vector<Event> eventsNamed(const std::string& name) const {
    std::vector<Event> found;
    for (const auto& event : events()) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }
  std::optional<platform::AnyError> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  /// The URL-loading code of the failure, 0 on success.
  std::int64_t errorCode() const {
    // Works on one copy, so the check and the code belong to the same error.
    auto failure = error();
    return failure ? failure->code() : 0;
  }
  int completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }
  std::string downloaded() const {
    std::lock_guard lock(mutex_);
    return downloaded_;
  }
  std::optional<std::string> location() const {
    std::lock_guard lock(mutex_);
    return location_;
  }
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  struct Redirect {
    int status;
    // The request as the session proposed it, whatever onRedirect then answered.
    URLRequest proposed;
  };
  std::vector<Redirect> redirects() const {
    std::lock_guard lock(mutex_);
    return redirects_;
  }

 private:
  void record(platform::net::URLSessionTask& task, std::string name, std::int64_t a = 0,
              std::int64_t b = 0, std::int64_t c = 0) {
    // The task is asked for its response before the lock is taken, so the mutex is not held during
    // a call into other code.
    Event event{std::move(name), a, b, c, std::this_thread::get_id(), task.response()};
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::condition_variable completed_;
  std::vector<Event> events_;
  std::vector<Redirect> redirects_;
  std::optional<platform::AnyError> error_;
  int completions_ = 0;
  std::string downloaded_;
  // Empty until a download has finished, which tells "no file" apart from an empty file.
  std::optional<std::string> location_;
  std::string received_;
};

}  // namespace mev::testing
