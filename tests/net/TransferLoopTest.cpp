#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>

#include "NetTestFixture.h"
#include "mev/platform/net/TransferLoop.h"

namespace mev::testing {
namespace {

using platform::URLErrorCode;

std::int64_t code(URLErrorCode value) {
  return static_cast<std::int64_t>(value);
}

/// Keeps each task's downloaded bytes and outcome apart, by task identifier.
struct PerTaskDelegate : RecordingDelegate {
  void didFinishDownloadingTo(platform::net::URLSession& session,
                              platform::net::URLSessionDownloadTask& task,
                              const platform::URL& location) override {
    std::ifstream in(location.path(), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    {
      std::lock_guard lock(mutex);
      bodies[task.taskIdentifier()] = std::move(bytes);
    }
    RecordingDelegate::didFinishDownloadingTo(session, task, location);
  }
  void didCompleteWithError(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                            std::optional<platform::AnyError> error) override {
    {
      std::lock_guard lock(mutex);
      errors[task.taskIdentifier()] = error ? error->code() : 0;
    }
    RecordingDelegate::didCompleteWithError(session, task, std::move(error));
  }
  std::mutex mutex;
  std::map<std::uint64_t, std::string> bodies;
  std::map<std::uint64_t, std::int64_t> errors;
};

class TransferLoopTest : public NetTestFixture {};

TEST_F(TransferLoopTest, TwoHundredDownloadsAtOnceOnOneSessionEachGetTheirOwnBytes) {
  constexpr int count = 200;
  std::map<std::uint64_t, std::string> expected;
  auto delegate = std::make_shared<PerTaskDelegate>();
  auto s = session(delegate);
  std::vector<std::shared_ptr<platform::net::URLSessionDownloadTask>> tasks;
  for (int i = 0; i < count; ++i) {
    // Sizes differ, so that a body handed to the wrong task shows.
    std::string body(1000 + i * 37, static_cast<char>('a' + i % 26));
    body += std::to_string(i);
    server.route("/f" + std::to_string(i), Response::text(200, body));
    tasks.push_back(s->downloadTask(request("/f" + std::to_string(i), 30)));
    expected[tasks.back()->taskIdentifier()] = body;
  }
  for (const auto& task : tasks) task->resume();

  ASSERT_TRUE(delegate->waitForCompletion(count, std::chrono::seconds(60)));
  std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->bodies, expected);
  for (const auto& [id, error] : delegate->errors) EXPECT_EQ(error, 0) << "task " << id;
  std::set<std::thread::id> threads;
  for (const auto& event : delegate->events()) threads.insert(event.thread);
  EXPECT_EQ(threads.size(), 1u);  // one serial queue for the whole session
}

TEST_F(TransferLoopTest, HopsAndLaterTasksOfASessionReuseItsConnection) {
  server.route("/a", Response::redirect(302, "/b"));
  server.route("/b", Response::text(200, "b"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto s = session(delegate);

  s->downloadTask(request("/a"))->resume();
  ASSERT_TRUE(delegate->waitForCompletion(1));
  s->downloadTask(request("/b"))->resume();
  ASSERT_TRUE(delegate->waitForCompletion(2));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, requests[0].connection);  // the redirect's next hop
  EXPECT_EQ(requests[2].connection, requests[0].connection);  // a later task
  // Another session has connections of its own.
  download(request("/b"));
  EXPECT_NE(server.requests().at(3).connection, requests[0].connection);
}

TEST_F(TransferLoopTest, CancelEndsATaskAtOnceWhateverItIsDoing) {
  auto slow = Response::text(200, std::string(1'000'000, 's'));
  slow.pieceSize = 1000;
  slow.pause = std::chrono::milliseconds(20);
  server.route("/slow", slow);
  server.route("/silent", Response::silence());
  struct Case {
    const char* name;
    const char* path;
  };
  for (const Case& c :
       {Case{"while the body comes", "/slow"}, Case{"before any answer", "/silent"}}) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = session(delegate)->downloadTask(request(c.path, 60));
    std::size_t before = server.requestCount();
    task->resume();
    ASSERT_TRUE(server.waitForRequests(before + 1));
    task->cancel();
    ASSERT_TRUE(delegate->waitForCompletion(1, std::chrono::seconds(10)));
    EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::cancelled));
    EXPECT_EQ(delegate->eventsNamed("finish").size(), 0u);
  }
  EXPECT_EQ(temporaryFiles(), 0u);
}

TEST_F(TransferLoopTest, InvalidateAndCancelEndsRunningTasksAndJoinsBeforeReturning) {
  auto slow = Response::text(200, std::string(1'000'000, 's'));
  slow.pieceSize = 1000;
  slow.pause = std::chrono::milliseconds(20);
  server.route("/slow", slow);
  server.route("/silent", Response::silence());
  server.route("/redirect", Response::redirect(307, "/slow"));

  auto delegate = std::make_shared<RecordingDelegate>();
  // The redirect is never answered: that task waits for its delegate when the session ends.
  struct NeverAnswers : RecordingDelegate {
    void willPerformHTTPRedirection(platform::net::URLSession&, platform::net::URLSessionTask&,
                                    const platform::net::HTTPURLResponse&, URLRequest,
                                    RedirectHandler completionHandler) override {
      kept = std::move(completionHandler);
    }
    RedirectHandler kept;
  };
  auto waiting = std::make_shared<NeverAnswers>();
  auto s = session(delegate);
  auto other = session(waiting);
  s->downloadTask(request("/slow", 60))->resume();
  s->downloadTask(request("/silent", 60))->resume();
  other->downloadTask(request("/redirect", 60))->resume();
  ASSERT_TRUE(server.waitForRequests(3));

  s->invalidateAndCancel();
  other->invalidateAndCancel();

  // Every task has had its one last callback by the time the call returns.
  EXPECT_EQ(delegate->completions(), 2);
  EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::cancelled));
  EXPECT_EQ(waiting->completions(), 1);
  EXPECT_EQ(waiting->errorCode(), code(URLErrorCode::cancelled));
  // The sessions let go of their delegates.
  std::weak_ptr<RecordingDelegate> released = delegate;
  delegate.reset();
  EXPECT_TRUE(released.expired());
  // A late answer to a task that has ended changes nothing.
  if (waiting->kept) waiting->kept(std::nullopt);
  EXPECT_EQ(waiting->completions(), 1);
  EXPECT_EQ(temporaryFiles(), 0u);
}

// A job of the loop that stops it only asks: the loop thread ends once the job returns, and the
// owner's stop joins it. A later job is dropped.
TEST(TransferLoopStopTest, StopFromItsOwnJobLeavesTheJoinToTheOwner) {
  platform::net::TransferLoop loop;
  std::promise<bool> stopped;
  loop.post([&] {
    loop.stop();
    stopped.set_value(loop.isCurrent());
  });
  auto onLoop = stopped.get_future();
  ASSERT_EQ(onLoop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(onLoop.get());
  bool ran = false;
  loop.post([&ran] { ran = true; });
  loop.stop();
  EXPECT_FALSE(ran);
}

// The last owner of a session let go inside its own callback: its end waits for nothing, and
// the engine goes on for the next session.
TEST_F(TransferLoopTest, ASessionReleasedByItsOwnLastCallbackEndsWithoutWaiting) {
  server.route("/a", Response::text(200, "a"));
  // Set once the handler, and with it the task's hold on the session, has gone.
  struct Signal {
    std::shared_ptr<std::promise<void>> gone;
    ~Signal() { gone->set_value(); }
  };
  auto gone = std::make_shared<std::promise<void>>();
  {
    auto session = URLSession::make(defaultConfiguration(), nullptr);
    session
        ->downloadTask(request("/a"),
                       [signal = std::make_shared<Signal>(gone)](auto, auto, auto) {})
        ->resume();
  }
  ASSERT_EQ(gone->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto next = download(request("/a"));
  EXPECT_EQ(next->downloaded(), "a");
}

}  // namespace
}  // namespace mev::testing
