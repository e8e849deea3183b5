// Sessions on one shared transfer engine: connections reused across sessions, each session's
// callbacks serial and in order, one session ended without touching the others, and the engine's
// end settling what still runs.

#include "mev/platform/net/TransferEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "NetTestFixture.h"
#include "mev/platform/exec/ThreadPool.h"

namespace mev::testing {
namespace shared_engine {

using platform::URLErrorCode;
using platform::net::TransferEngine;

std::int64_t code(URLErrorCode value) {
  return static_cast<std::int64_t>(value);
}

/// Records each callback by task and fails when two callbacks of its session overlap.
class OrderDelegate : public platform::net::URLSessionDelegate {
 public:
  struct Step {
    std::uint64_t task;
    std::string name;
    std::int64_t total = 0;
  };

  void didWriteData(platform::net::URLSession&, platform::net::URLSessionDownloadTask& task,
                    std::int64_t, std::int64_t total, std::int64_t) override {
    // Keeps the running total, not the size of the piece, so a test can check that totals grow and
    // end at the body's length.
    record(task.taskIdentifier(), "write", total);
  }
  void didFinishDownloadingTo(platform::net::URLSession&,
                              platform::net::URLSessionDownloadTask& task,
                              const platform::URL& location) override {
    // Counts what is really in the file during the callback, so the size can be compared with the
    // last total reported by didWriteData.
    std::ifstream in(location.path(), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    record(task.taskIdentifier(), "finish", static_cast<std::int64_t>(bytes.size()));
  }
  void didCompleteWithError(platform::net::URLSession&, platform::net::URLSessionTask& task,
                            std::optional<platform::AnyError> error) override {
    record(task.taskIdentifier(), error ? "failed" : "complete");
    {
      // Counted after the step is recorded, and under the lock: a thread that sees the count in
      // waitForCompletion also sees the steps before it, which it then reads without locking.
      std::lock_guard lock(mutex);
      ++completed;
    }
    completion.notify_all();
  }

  bool waitForCompletion(int count) {
    std::unique_lock lock(mutex);
    return completion.wait_for(lock, std::chrono::seconds(60), [&] { return completed >= count; });
  }

  void record(std::uint64_t task, std::string name, std::int64_t total = 0) {
    // fetch_add returns the count before this call: 0 if no other callback is in here, 1 if one
    // is, which sets the flag for good. Only the stretch inside record is watched, not the whole
    // callback.
    if (inside.fetch_add(1) != 0) overlapped = true;
    steps.push_back({task, std::move(name), total});  // unlocked: callbacks never overlap
    inside.fetch_sub(1);
  }

  std::vector<Step> steps;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::mutex mutex;
  std::condition_variable completion;
  int completed = 0;
};

// Gives each test an engine of its own on a pool of two threads; a session joins that engine by
// being made with the configuration from shared().
class TransferEngineTest : public NetTestFixture {
 protected:
  // The owner ends its engine and pool, off their threads.
  ~TransferEngineTest() override {
    // The engine ends before the pool it was built on. This body runs before the members and the
    // base fixture are destroyed, so what they hold is still there for callbacks that come late.
    // Both calls must bear being repeated, as the shutdown test makes them itself.
    engine->shutdown();
    pool->shutdown();
  }

  URLSessionConfiguration shared() const {
    URLSessionConfiguration configuration = defaultConfiguration();
    configuration.engine = engine;
    return configuration;
  }

  // Declared before the engine, since members are initialized in this order and the engine takes
  // the pool.
  std::shared_ptr<platform::exec::ThreadPool> pool =
      std::make_shared<platform::exec::ThreadPool>(2);
  std::shared_ptr<TransferEngine> engine = std::make_shared<TransferEngine>(pool);
};

TEST_F(TransferEngineTest, SequentialDownloadsOfFreshSessionsReuseOneKeptAliveConnection) {
  server.route("/f", Response::text(200, std::string(16 * 1024, 'f')));
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto delegate = download(request("/f"), nullptr, shared());  // a session per download
    ASSERT_EQ(delegate->errorCode(), 0);
    ASSERT_EQ(delegate->downloaded().size(), 16u * 1024);
  }

  // Without reuse the 20 fresh sessions would show 20 connections; one more than the ideal single
  // one is let pass.
  std::set<std::uint64_t> connections;
  for (const auto& received : server.requests()) connections.insert(received.connection);
  EXPECT_EQ(server.requestCount(), 20u);
  EXPECT_LE(connections.size(), 2u);
}

// Ended transfers' handles are kept for the next ones: none of a request's method, body, header
// fields or rate limit may reach the request after it.
TEST_F(TransferEngineTest, ARequestCarriesNothingOfTheRequestsBeforeItOnTheEngine) {
  const std::string body(16 * 1024, 'f');
  server.route("/f", Response::text(200, body));
  auto post = request("/f");
  post.httpMethod = "POST";
  post.httpBody = platform::Data{'a', '=', '1'};
  post.setValue("yes", "X-Custom");
  post.maxBytesPerSecond = 1024 * 1024;
  auto head = request("/f");
  head.httpMethod = "HEAD";
  head.setValue("no", "X-Other");

  ASSERT_EQ(download(post, nullptr, shared())->errorCode(), 0);
  // The HEAD request goes just before the plain GET: if its method stayed on a reused handle, the
  // body compared below would come back empty.
  auto headed = download(head, nullptr, shared());
  ASSERT_EQ(headed->errorCode(), 0);
  EXPECT_EQ(headed->downloaded(), "");
  auto plain = download(request("/f"), nullptr, shared());
  ASSERT_EQ(plain->errorCode(), 0);
  EXPECT_EQ(plain->downloaded(), body);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Index 0 is the POST, 1 the HEAD, 2 the plain GET, as the downloads ran one after another.
  EXPECT_EQ(seen[1].method, "HEAD");
  EXPECT_FALSE(seen[1].header("X-Custom"));
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_FALSE(seen[2].header("X-Custom"));
  EXPECT_FALSE(seen[2].header("X-Other"));
  // Would be 3 if the length of the POST body a=1 had stayed.
  EXPECT_FALSE(seen[2].header("Content-Length"));
}

TEST_F(TransferEngineTest, EachSessionsCallbacksArriveSeriallyAndInOrderUnderLoad) {
  auto paced = Response::text(200, std::string(64 * 1024, 'p'));
  paced.pieceSize = 8 * 1024;
  paced.pause = std::chrono::milliseconds(1);
  server.route("/p", paced);
  // 96 downloads on one engine with two pool threads, each body in 8 pieces of 8 KiB, so that
  // callbacks of many tasks compete.
  constexpr int sessions = 16;
  constexpr int tasksEach = 6;
  std::vector<std::shared_ptr<OrderDelegate>> delegates;
  std::vector<std::shared_ptr<URLSession>> all;
  for (int s = 0; s < sessions; ++s) {
    delegates.push_back(std::make_shared<OrderDelegate>());
    all.push_back(URLSession::make(shared(), delegates.back()));
    for (int t = 0; t < tasksEach; ++t) all.back()->downloadTask(request("/p"))->resume();
  }
  for (auto& delegate : delegates) ASSERT_TRUE(delegate->waitForCompletion(tasksEach));
  // Ends the sessions before the steps are read, so that no callback can still be adding to them.
  for (auto& session : all) session->invalidateAndCancel();

  for (int s = 0; s < sessions; ++s) {
    SCOPED_TRACE(s);
    const auto& delegate = *delegates[s];
    EXPECT_FALSE(delegate.overlapped.load());
    std::map<std::uint64_t, std::vector<OrderDelegate::Step>> byTask;
    // Tasks of one session may interleave; splitting by task keeps the order of arrival within
    // each.
    for (const auto& step : delegate.steps) byTask[step.task].push_back(step);
    ASSERT_EQ(byTask.size(), static_cast<std::size_t>(tasksEach));
    for (const auto& [task, steps] : byTask) {
      SCOPED_TRACE(task);
      ASSERT_GE(steps.size(), 3u);
      std::int64_t total = 0;
      // The last two steps are finish and complete, the rest writes. With 10 steps, i runs from 0
      // to 7; writing i + 2 on the left avoids subtracting from an unsigned size.
      for (std::size_t i = 0; i + 2 < steps.size(); ++i) {
        EXPECT_EQ(steps[i].name, "write");
        EXPECT_GT(steps[i].total, total);  // totals only grow
        total = steps[i].total;
      }
      EXPECT_EQ(total, 64 * 1024);
      EXPECT_EQ(steps[steps.size() - 2].name, "finish");
      EXPECT_EQ(steps[steps.size() - 2].total, 64 * 1024);
      EXPECT_EQ(steps.back().name, "complete");  // last, once
    }
  }
}

TEST_F(TransferEngineTest, InvalidateAndCancelEndsOneSessionWhileTheOthersGoOn) {
  auto slow = Response::text(200, std::string(200'000, 's'));
  slow.pieceSize = 10'000;
  slow.pause = std::chrono::milliseconds(10);
  server.route("/slow", slow);
  server.route("/silent", Response::silence());
  auto ending = std::make_shared<RecordingDelegate>();
  auto going = std::make_shared<RecordingDelegate>();
  auto endingSession = session(ending, shared());
  auto goingSession = session(going, shared());
  // One transfer waits for an answer and one is in its body when the session ends: 20 pieces with
  // 10 ms pauses take about 200 ms.
  endingSession->downloadTask(request("/silent"))->resume();
  endingSession->downloadTask(request("/slow"))->resume();
  goingSession->downloadTask(request("/slow"))->resume();
  // Without this wait the cancel could come before the requests were sent.
  ASSERT_TRUE(server.waitForRequests(3));

  endingSession->invalidateAndCancel();

  EXPECT_EQ(ending->completions(), 2);  // both delivered before it returned
  EXPECT_EQ(ending->errorCode(), code(URLErrorCode::cancelled));
  ASSERT_TRUE(going->waitForCompletion());
  EXPECT_EQ(going->errorCode(), 0);
  EXPECT_EQ(going->downloaded(), std::string(200'000, 's'));
}

TEST_F(TransferEngineTest, ShutdownSettlesEveryRunningTransferOnce) {
  server.route("/silent", Response::silence());
  auto delegate = std::make_shared<RecordingDelegate>();
  auto s = session(delegate, shared());
  for (int i = 0; i < 3; ++i) s->downloadTask(request("/silent", 600))->resume();
  ASSERT_TRUE(server.waitForRequests(3));

  engine->shutdown();

  // Callbacks may still be on their way when shutdown returns, hence the wait.
  ASSERT_TRUE(delegate->waitForCompletion(3));
  EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::cancelled));
  pool->shutdown();  // whatever was still queued has run by now
  EXPECT_EQ(delegate->completions(), 3);
  EXPECT_EQ(temporaryFiles(), 0u);
}

// A pinned name stays with the session that pinned it: another session on the same engine must
// not find it in a shared DNS cache.
TEST_F(TransferEngineTest, AHostResolverPinsNamesForItsOwnSessionOnly) {
  server.route("/a", Response::text(200, "pinned"));
  const std::string pinnedURL = "http://files.invalid:" + std::to_string(server.port()) + "/a";
  auto pinning = shared();
  pinning.hostResolver = [](std::string_view) { return std::optional<std::string>("127.0.0.1"); };
  // The pinned name is resolved first: only then could a shared cache hold it when the second
  // session looks it up.
  auto reached = download(URLRequest(*platform::URL::parse(pinnedURL), 0, 10), nullptr, pinning);
  ASSERT_EQ(reached->downloaded(), "pinned");

  // The system resolver refuses names under .invalid without asking the network.
  auto refused = download(URLRequest(*platform::URL::parse(pinnedURL), 0, 10), nullptr, shared());

  EXPECT_EQ(refused->errorCode(), code(URLErrorCode::cannotFindHost));
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace shared_engine
}  // namespace mev::testing
