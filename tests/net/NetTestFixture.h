#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "RecordingDelegate.h"
#include "TempContainer.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/net/OwnedTransferEngine.h"
#include "mev/platform/net/URLSession.h"

namespace mev::testing {

/// A temp container whose file manager the sessions are given (downloads land in its tmp/), a test
/// server, and a way to run one task on a fresh session to its end.
class NetTestFixture : public ::testing::Test {
 protected:
  using URLRequest = platform::net::URLRequest;
  using URLSession = platform::net::URLSession;
  using URLSessionConfiguration = platform::net::URLSessionConfiguration;
  using Response = HttpTestServer::Response;

  URLRequest request(const std::string& path, double timeout = 10) const {
    return URLRequest(*platform::URL::parse(server.url(path)), 0, timeout);
  }

  /// The default configuration over the container's file manager, on an engine of its own.
  URLSessionConfiguration defaultConfiguration() const {
    return onEngine(URLSessionConfiguration::defaultConfiguration(container.fileManager()));
  }
  /// `configuration` on a new engine with one callback thread, as a session of its own would
  /// have; the fixture owns it and ends it.
  URLSessionConfiguration onEngine(URLSessionConfiguration configuration) const {
    std::lock_guard lock(enginesMutex);
    engines.push_back(std::make_unique<platform::net::OwnedTransferEngine>(1));
    configuration.engine = engines.back()->engine();
    return configuration;
  }

  std::shared_ptr<URLSession> session(const std::shared_ptr<RecordingDelegate>& delegate) {
    return session(delegate, defaultConfiguration());
  }
  std::shared_ptr<URLSession> session(const std::shared_ptr<RecordingDelegate>& delegate,
                                      URLSessionConfiguration configuration) {
    return URLSession::make(std::move(configuration), delegate);
  }

  /// Runs a download of `request` to its end; the delegate holds what happened.
  std::shared_ptr<RecordingDelegate> download(
      URLRequest request, std::shared_ptr<RecordingDelegate> delegate = nullptr) {
    return download(std::move(request), std::move(delegate), defaultConfiguration());
  }
  std::shared_ptr<RecordingDelegate> download(URLRequest request,
                                              std::shared_ptr<RecordingDelegate> delegate,
                                              URLSessionConfiguration configuration) {
    if (!delegate) delegate = std::make_shared<RecordingDelegate>();
    auto task = session(delegate, std::move(configuration))->downloadTask(std::move(request));
    task->resume();
    EXPECT_TRUE(delegate->waitForCompletion());
    lastTask = task;
    return delegate;
  }

  /// Entries left in the container's tmp/.
  std::size_t temporaryFiles() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(container.at("tmp"))) {
      ++count;
    }
    return count;
  }

  TempContainer container;
  HttpTestServer server;
  std::shared_ptr<platform::net::URLSessionTask> lastTask;
  // Ended first, by the test's thread: their transfers settle while the server and the container
  // are still there.
  mutable std::mutex enginesMutex;
  mutable std::vector<std::unique_ptr<platform::net::OwnedTransferEngine>> engines;
};

}  // namespace mev::testing
