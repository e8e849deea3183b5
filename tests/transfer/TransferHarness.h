#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ContainerFixture.h"
#include "HttpTestServer.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/MEVFileTransferLib/MEVFLTRManager.h"
#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"
#include "mev/platform/streams/Subscriber.h"

namespace mev::testing {

/// What one transfer published, recorded from the first value on.
struct PublishLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<MEVFLTRTransferResult> values;
  std::vector<platform::streams::Completion> ends;
  /// Calls of sendSuccess and sendFailure: more than one would be a second attempt to end.
  int endCalls = 0;
  /// Set when the publisher is destroyed, i.e. the session has let go of the delegate.
  bool released = false;
};

/// A publisher that counts the attempts to end its stream and reports its own release.
class CountingPublisher final : public MEVFLTRPublisher {
 public:
  explicit CountingPublisher(std::shared_ptr<PublishLog> log) : log_(std::move(log)) {}
  ~CountingPublisher() override {
    std::lock_guard lock(log_->mutex);
    log_->released = true;
    log_->changed.notify_all();
  }
  void sendSuccess(std::int64_t totalBytes, std::int64_t responseCode,
                   std::optional<std::string> responseBody, Headers headers) override {
    countEnd();
    MEVFLTRPublisher::sendSuccess(totalBytes, responseCode, std::move(responseBody),
                                  std::move(headers));
  }
  void sendFailure(const platform::AnyError& error) override {
    countEnd();
    MEVFLTRPublisher::sendFailure(error);
  }

 private:
  void countEnd() {
    std::lock_guard lock(log_->mutex);
    ++log_->endCalls;
  }
  std::shared_ptr<PublishLog> log_;
};

/// Subscribes with unlimited demand and records into the log.
class Recorder final : public platform::streams::Subscriber<MEVFLTRTransferResult> {
 public:
  explicit Recorder(std::shared_ptr<PublishLog> log) : log_(std::move(log)) {}
  void receive(std::shared_ptr<platform::streams::Subscription> subscription) override {
    subscription->request(platform::streams::Demand::unlimited());
  }
  platform::streams::Demand receive(MEVFLTRTransferResult value) override {
    std::lock_guard lock(log_->mutex);
    log_->values.push_back(std::move(value));
    return platform::streams::Demand::none();
  }
  void receive(platform::streams::Completion completion) override {
    std::lock_guard lock(log_->mutex);
    log_->ends.push_back(std::move(completion));
    log_->changed.notify_all();
  }

 private:
  std::shared_ptr<PublishLog> log_;
};

/// A manager whose publishers are watched from before the task starts, and whose sessions can be
/// given a host resolver (so that no name is ever looked up).
class WatchedManager final : public MEVFLTRManager {
 public:
  explicit WatchedManager(std::shared_ptr<const platform::FileManager> fileManager)
      : MEVFLTRManager(std::move(fileManager)) {}
  /// With a request helper of the test's own.
  WatchedManager(std::shared_ptr<const platform::FileManager> fileManager,
                 std::shared_ptr<MEVFLTRURLRequestHelper> urlRequestHelper)
      : MEVFLTRManager(fileManager, std::make_shared<MEVFLTRInputsValidator>(),
                       std::make_shared<MEVFLTRFileHelper>(fileManager),
                       std::move(urlRequestHelper)) {}

  std::function<std::optional<std::string>(std::string_view)> hostResolver;
  mutable std::shared_ptr<PublishLog> lastLog;

 protected:
  platform::net::URLSessionConfiguration sessionConfiguration() const override {
    auto configuration = MEVFLTRManager::sessionConfiguration();
    if (hostResolver) configuration.hostResolver = hostResolver;
    return configuration;
  }
  std::shared_ptr<MEVFLTRPublisher> makePublisher() const override {
    lastLog = std::make_shared<PublishLog>();
    auto publisher = std::make_shared<CountingPublisher>(lastLog);
    publisher->receive(std::make_shared<Recorder>(lastLog));
    return publisher;
  }
};

/// The outcome of one transfer, once it is over.
struct Outcome {
  std::vector<MEVFLTRTransferResult> values;
  std::vector<platform::streams::Completion> ends;
  int endCalls = 0;

  /// The exception the stream failed with, or null.
  const MEVFLTRException* failure() const {
    if (ends.size() != 1 || !ends[0].error()) return nullptr;
    return ends[0].error()->as<MEVFLTRException>();
  }
  /// The `complete` payload when the stream finished after exactly one, or null.
  const MEVFLTRTransferComplete* completion() const {
    if (ends.size() != 1 || !ends[0].isFinished() || values.empty()) return nullptr;
    return values.back().data();
  }
  std::vector<MEVFLTRProgressStatus> progress() const {
    std::vector<MEVFLTRProgressStatus> statuses;
    for (const auto& value : values) {
      if (const auto* status = value.status()) statuses.push_back(*status);
    }
    return statuses;
  }
};

/// Lets go of the publisher and waits (bounded) until the stream has ended and the session has
/// released the delegate, so that no later attempt to end the stream can be missed.
inline std::optional<Outcome> finish(WatchedManager& manager, MEVFLTRManager::Outcome started,
                                     std::chrono::seconds timeout = std::chrono::seconds(30)) {
  if (!started) {
    ADD_FAILURE() << "transfer did not start: " << started.error().description();
    return std::nullopt;
  }
  std::shared_ptr<PublishLog> log = manager.lastLog;
  started->reset();
  std::unique_lock lock(log->mutex);
  if (!log->changed.wait_for(lock, timeout, [&] { return !log->ends.empty() && log->released; })) {
    ADD_FAILURE() << "transfer did not end in time";
    return std::nullopt;
  }
  return Outcome{log->values, log->ends, log->endCalls};
}

/// A container, a server on 127.0.0.1 and a watched manager over the container's file manager.
class TransferFixture : public ContainerFixture {
 protected:
  MEVFLTRHttpOptions options(std::string method = "GET", MEVFLTRHttpOptions::Params params = {},
                             MEVFLTRHttpOptions::Headers headers = {}) const {
    return MEVFLTRHttpOptions(std::move(method), std::move(params), std::move(headers), 10, false,
                              true);
  }
  platform::URL serverURL(const std::string& path) const {
    return *platform::URL::parse(server.url(path));
  }

  HttpTestServer server;
  WatchedManager manager{container.fileManager()};
};

}  // namespace mev::testing
