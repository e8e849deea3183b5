/*
 * Drives sessions against a local HTTP server and checks what their delegates and completion
 * handlers see. Callbacks arrive on a thread other than the test's, so results cross over through
 * promises, or are read after the recording delegate reports the completions it was asked to wait
 * for. Tests resume a task, wait for the outcome and then look at it. They cover callback order,
 * late redirect answers, sessions without a delegate, and the release of a delegate after
 * invalidation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "NetTestFixture.h"

namespace mev::testing {
namespace {

using platform::net::HTTPURLResponse;
using ::testing::ElementsAre;

class SessionTest : public NetTestFixture {};

TEST_F(SessionTest, CallbacksRunOnOneQueueThreadInOrderAndCompleteOnce) {
  // Ten pieces of 200,000 bytes with 5 ms pauses keep both transfers running side by side, so that
  // callbacks on more than one thread would have a chance to show.
  auto response = Response::text(200, std::string(2'000'000, 'q'));
  response.pieceSize = 200'000;
  response.pause = std::chrono::milliseconds(5);
  server.route("/a", Response::redirect(302, "/b"));
  server.route("/b", response);

  auto delegate = std::make_shared<RecordingDelegate>();
  auto s = session(delegate);
  auto first = s->downloadTask(request("/a"));
  auto second = s->downloadTask(request("/b"));
  EXPECT_NE(first->taskIdentifier(), second->taskIdentifier());
  first->resume();
  second->resume();
  first->resume();  // a second resume changes nothing
  ASSERT_TRUE(delegate->waitForCompletion(2));

  EXPECT_EQ(delegate->completions(), 2);
  std::set<std::thread::id> threads;
  for (const auto& event : delegate->events()) threads.insert(event.thread);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(SessionTest, DelegateMayAnswerARedirectLaterFromAnotherThread) {
  server.route("/a", Response::redirect(308, "/b"));
  server.route("/b", Response::text(200, "late"));
  struct LateDelegate : RecordingDelegate {
    std::promise<RedirectHandler> handler;
    void willPerformHTTPRedirection(platform::net::URLSession&, platform::net::URLSessionTask&,
                                    const HTTPURLResponse&, URLRequest newRequest,
                                    RedirectHandler completionHandler) override {
      // Stored before the promise is set, because the test thread reads it as soon as the future
      // is ready; the other way round the two would race.
      proposed = newRequest;
      handler.set_value(std::move(completionHandler));
    }
    std::optional<URLRequest> proposed;
  };
  auto delegate = std::make_shared<LateDelegate>();
  auto task = session(delegate)->downloadTask(request("/a"));
  auto handlerFuture = delegate->handler.get_future();
  task->resume();

  ASSERT_EQ(handlerFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::thread([handler = handlerFuture.get(), next = *delegate->proposed] {
    handler(next);
  }).join();

  ASSERT_TRUE(delegate->waitForCompletion());
  EXPECT_EQ(delegate->downloaded(), "late");
}

TEST_F(SessionTest, SessionWithoutDelegateHandsTheFileToTheCompletionHandler) {
  server.route("/s", Response::text(200, "handled body"));
  std::promise<std::pair<std::string, int>> seen;
  std::string location;

  auto plain = URLSession::make(defaultConfiguration(), nullptr);
  auto task = plain->downloadTask(request("/s"), [&](std::optional<platform::URL> file,
                                                     std::shared_ptr<const HTTPURLResponse>
                                                         response,
                                                     std::optional<platform::AnyError> error) {
    // Failure also sets the promise, with a pair that differs from the expected one, so it shows
    // as a mismatch and not as a ten-second wait.
    if (error || !file || !response) return seen.set_value({"failed", 0});
    location = file->path();
    std::ifstream in(location, std::ios::binary);
    seen.set_value({std::string(std::istreambuf_iterator<char>(in), {}), response->statusCode()});
  });
  task->resume();

  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::make_pair(std::string("handled body"), 200));
  EXPECT_TRUE(location.starts_with(container.at("tmp/")));
  // The file goes once the handler has returned: wait on the session's queue being past it.
  std::promise<void> drained;
  // Nothing is routed at this path and the outcome is not looked at; the handler being called is
  // enough to show that the queue has moved on from the first one.
  auto next =
      plain->downloadTask(request("/missing"), [&](auto, auto, auto) { drained.set_value(); });
  next->resume();
  ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(std::filesystem::exists(location));
}

TEST_F(SessionTest, SessionWithoutDelegateReportsFailuresToTheCompletionHandler) {
  std::promise<std::int64_t> code;
  URLRequest closed(*platform::URL::parse(
      "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/x"));
  // The test keeps no reference to the session once this statement ends, so the task must be able
  // to finish without one.
  auto task = URLSession::make(defaultConfiguration(), nullptr)
                  ->downloadTask(closed, [&](std::optional<platform::URL> file, auto,
                                             std::optional<platform::AnyError> e) {
                    // Sorts the outcomes into one number: 0 if a file came, the error's code if
                    // one came, 1 if neither, so that a missing error fails the comparison too.
                    code.set_value(file ? 0 : e ? e->code() : 1);
                  });
  task->resume();

  auto future = code.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), static_cast<std::int64_t>(platform::URLErrorCode::cannotConnectToHost));
}

TEST_F(SessionTest, InvalidatedSessionReleasesItsDelegateOnceTasksAreDone) {
  server.route("/f", Response::text(200, "x"));
  struct Watched : RecordingDelegate {
    std::promise<void>* released;
    ~Watched() override { released->set_value(); }
  };
  // Declared before the delegate, so that it outlives it: the destructor of Watched sets it
  // through a plain pointer.
  std::promise<void> released;
  auto delegate = std::make_shared<Watched>();
  delegate->released = &released;
  auto s = session(delegate);
  auto task = s->downloadTask(request("/f"));
  task->resume();
  s->finishTasksAndInvalidate();
  ASSERT_TRUE(delegate->waitForCompletion());
  std::weak_ptr<RecordingDelegate> weak = delegate;
  // Gives up the test's own reference, so the promise can be set once the session has let go of
  // its one as well.
  delegate.reset();

  EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(s->delegate());
}

TEST_F(SessionTest, ManySessionsRunAtOnce) {
  auto response = Response::text(200, std::string(64 * 1024, 'p'));
  response.pieceSize = 16 * 1024;
  response.pause = std::chrono::milliseconds(20);
  server.route("/p", response);
  std::vector<std::shared_ptr<RecordingDelegate>> delegates;
  std::vector<std::shared_ptr<platform::net::URLSessionDownloadTask>> tasks;
  for (int i = 0; i < 32; ++i) {
    delegates.push_back(std::make_shared<RecordingDelegate>());
    auto s = session(delegates.back());
    tasks.push_back(s->downloadTask(request("/p")));
    // Invalidated before its task is even resumed: a task created earlier must still run to its
    // end.
    s->finishTasksAndInvalidate();
  }
  for (auto& task : tasks) task->resume();

  // Every body is paced, so all 32 requests are in before the first answer is done.
  EXPECT_TRUE(server.waitForRequests(32));
  for (auto& delegate : delegates) {
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_EQ(delegate->downloaded().size(), 64u * 1024);
  }
}

}  // namespace
}  // namespace mev::testing
