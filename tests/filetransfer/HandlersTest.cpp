/*
 * Checks how the plug-in turns the values and the end of a transfer into bridge events and a
 * settlement of the call, with no server involved. The HandlersTest cases call the handlers
 * directly, mostly on a clock read from `now`, and compare what the recording bridge and call have
 * kept. The TransferLifecycleTest cases enter through the plug-in's own methods, where
 * ScriptedPlugin supplies a ScriptedManager whose publishers the test ends, to see when a
 * transfer's handle is held and released. The HeldBackPublisherTest cases subscribe to a publisher
 * that has already ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "RecordingBridge.h"
#include "RecordingCall.h"
#include "mev/FileTransferPlugin/FileTransferManager.h"
#include "mev/FileTransferPlugin/FileTransferPlugin.h"
#include "mev/FileTransferPlugin/HeldBackPublisher.h"
#include "mev/platform/streams/Sink.h"

namespace mev::testing {
namespace {

using platform::streams::Completion;

// The flag marks the total as known, which the events show as "lengthComputable".
MEVFLTRTransferResult ongoing(std::int64_t bytes, std::int64_t total) {
  return MEVFLTRTransferResult::ongoing({bytes, total, true});
}

/// A plug-in over a recording bridge whose media clock the test sets. The handlers reach no
/// files, so the plug-in has no file manager.
class HandlersTest : public ::testing::Test {
 protected:
  // The clock captures the fixture and reads `now` at each call, so a test moves time by assigning
  // to `now` before it calls a handler.
  std::shared_ptr<FileTransferPlugin> makePlugin() {
    return std::make_shared<FileTransferPlugin>(bridge, "FileTransferPlugin", "FileTransfer",
                                                nullptr, [this] { return now.load(); });
  }
  // Asks for progress events (the last argument). The path given here is the one the call resolves
  // with.
  FileTransferPlugin::ValueHandler download(const std::shared_ptr<RecordingCall>& call,
                                            std::string url = "http://127.0.0.1/f") {
    return plugin->handleReceiveValue(call, Action::download, std::move(url), "/C/Documents/f",
                                      true);
  }
  /// The "bytes" of every event so far.
  std::vector<std::int64_t> eventBytes() const {
    // Counts on each event holding an integer "bytes", which is why the result is dereferenced
    // unchecked.
    std::vector<std::int64_t> bytes;
    for (const auto& event : bridge->events()) bytes.push_back(*event.data.at("bytes").asInteger());
    return bytes;
  }

  // The order of these members matters: the initialiser of `plugin` runs makePlugin, which needs
  // the bridge, and the plug-in takes its first report time, 100.0, from `now` while it is
  // constructed.
  std::atomic<double> now{100.0};
  std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
  std::shared_ptr<FileTransferPlugin> plugin = makePlugin();
  std::shared_ptr<RecordingCall> call = std::make_shared<RecordingCall>(JsObject{});
};

TEST_F(HandlersTest, ThrottleKeepsTheFirstEventOfEachWindow) {
  EXPECT_EQ(plugin->lastProgressReportTime(), 100.0);  // the construction time
  auto handler = download(call);
  struct Step {
    double at;
    std::int64_t bytes;
    bool sent;
  };
  const std::vector<Step> steps{
      {100.05, 1, false},                      // 0.05 s after construction
      {100.20, 2, true},  {100.25, 3, false},  // 0.05 s after the last event
      {100.32, 4, true},                       // 0.12 s after it
      {100.41, 5, false}, {100.45, 6, true},
  };
  std::vector<std::int64_t> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.bytes);
    // The clock has to move before the handler runs, since the handler decides by the time it
    // reads then.
    now = step.at;
    handler(ongoing(step.bytes, 10));
    if (step.sent) expected.push_back(step.bytes);
    // Comparing the whole list after each step ties a wrong decision to the step that made it,
    // which the trace names by its bytes.
    EXPECT_EQ(eventBytes(), expected);
  }
  EXPECT_DOUBLE_EQ(plugin->lastProgressReportTime(), 100.45);

  // The final event 0.01 s after the last one still goes out, then the call resolves.
  now = 100.46;
  // A complete result carries no separate total, so its event gives the 10 bytes as
  // "contentLength" as well.
  handler(MEVFLTRTransferResult::complete({10, 200}));
  const auto events = bridge->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back().pluginId, "FileTransfer");
  EXPECT_EQ(events.back().eventName, "progress");
  EXPECT_EQ(events.back().data, (JsObject{{"type", "download"},
                                          {"url", "http://127.0.0.1/f"},
                                          {"bytes", 10},
                                          {"contentLength", 10},
                                          {"lengthComputable", true}}));
  // The first event on the bridge is the value of 2 bytes, as the one of 1 byte fell into the
  // window opened at construction.
  EXPECT_EQ(events[0].data, (JsObject{{"type", "download"},
                                      {"url", "http://127.0.0.1/f"},
                                      {"bytes", 2},
                                      {"contentLength", 10},
                                      {"lengthComputable", true}}));
  EXPECT_DOUBLE_EQ(plugin->lastProgressReportTime(), 100.46);
  const auto settlements = call->settlements();
  ASSERT_EQ(settlements.size(), 1u);
  EXPECT_TRUE(settlements[0].resolved);
  EXPECT_EQ(settlements[0].data, (JsObject{{"path", "/C/Documents/f"}}));

  // The final event opened a new window.
  now = 100.5;
  // This is 0.04 s after the final event, so the value is dropped and the count stays at 4.
  handler(ongoing(11, 20));
  EXPECT_EQ(bridge->events().size(), 4u);
}

// The report time belongs to the plug-in, not to a transfer. The value at 101.11 is sent because
// it comes 0.11 s after the event at 101.0. The one at 101.16 is dropped because the other
// transfer's event is 0.05 s old, although its own transfer last reported 0.16 s earlier.
TEST_F(HandlersTest, TwoTransfersShareOneWindow) {
  auto first = download(call, "http://127.0.0.1/a");
  auto second = download(std::make_shared<RecordingCall>(JsObject{}), "http://127.0.0.1/b");
  now = 101.0;
  first(ongoing(1, 9));
  now = 101.05;
  second(ongoing(2, 9));  // dropped: the first transfer's event is 0.05 s old
  now = 101.11;
  second(ongoing(3, 9));
  now = 101.16;
  first(ongoing(4, 9));
  EXPECT_EQ(eventBytes(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(bridge->events()[1].data.at("url"), JsValue("http://127.0.0.1/b"));
}

TEST_F(HandlersTest, UntrackedTransfersSendNoEventsAndStillResolve) {
  auto handler = plugin->handleReceiveValue(call, Action::upload, "http://127.0.0.1/up",
                                            "/C/Documents/f", false);
  now = 200.0;
  handler(ongoing(1, 2));
  handler(MEVFLTRTransferResult::complete({2, 201}));
  EXPECT_TRUE(bridge->events().empty());
  // The clock stands at 200.0, so an untracked transfer that touched the shared window would show
  // here, and could hold back the events of tracked ones.
  EXPECT_EQ(plugin->lastProgressReportTime(), 100.0);
  ASSERT_EQ(call->settlements().size(), 1u);
  // The status goes out as a string, and a result without body or headers still gives both keys,
  // as an empty string and an empty object.
  EXPECT_EQ(
      call->settlements()[0].data,
      (JsObject{
          {"bytesSent", 2}, {"responseCode", "201"}, {"response", ""}, {"headers", JsObject{}}}));
}

// The clock is never moved from 100.0, the construction time, so the single event expected here
// gets through only because it is the final one.
TEST_F(HandlersTest, UploadResolvesWithStatusTextBodyAndHeaders) {
  auto handler = plugin->handleReceiveValue(call, Action::upload, "http://127.0.0.1/up",
                                            "/C/Documents/f", true);
  handler(MEVFLTRTransferResult::complete(
      {216, 200, R"({"ok":true})", {{"Content-Type", "application/json"}}}));
  ASSERT_EQ(bridge->events().size(), 1u);
  EXPECT_EQ(bridge->events()[0].data.at("type"), JsValue("upload"));
  EXPECT_EQ(bridge->events()[0].data.at("contentLength"), JsValue(216));
  EXPECT_EQ(call->settlements().at(0).data,
            (JsObject{{"bytesSent", 216},
                      {"responseCode", "200"},
                      {"response", R"({"ok":true})"},
                      {"headers", JsObject{{"Content-Type", "application/json"}}}}));
}

// A normal end leaves the call alone, because the value handler has already resolved it on the
// complete result; settling here too would answer the call twice. A failure brings no such value,
// so this handler must reject.
TEST_F(HandlersTest, CompletionRejectsFailuresOnly) {
  auto onEnd = plugin->handleCompletion(call, "http://127.0.0.1/f", "file:///C/Documents/f");
  onEnd(Completion::finished());
  EXPECT_TRUE(call->settlements().empty());
  onEnd(Completion::failure(MEVFLTRException::httpError(500, "oops", {})));
  const auto settlements = call->settlements();
  ASSERT_EQ(settlements.size(), 1u);
  const auto& s = settlements[0];
  EXPECT_FALSE(s.resolved);
  EXPECT_EQ(s.code, "ZT-PLUG-FLTR-0010");
  EXPECT_EQ(s.message, "HTTP error: 500");
  EXPECT_EQ(s.data->at("body"), JsValue("oops"));
}

TEST_F(HandlersTest, ParallelTransfersNeverSendTwoEventsInOneWindow) {
  // Every clock read moves the clock on by 1 ms, so the reads of all threads span a known time.
  std::atomic<std::int64_t> reads{0};
  // Each read returns a different time, since fetch_add hands every thread its own number. `reads`
  // is captured by reference and has to outlive the plug-in's use of the clock.
  auto counting = std::make_shared<FileTransferPlugin>(
      bridge, "FileTransferPlugin", "FileTransfer", nullptr,
      [&reads] { return static_cast<double>(reads.fetch_add(1)) / 1000.0; });
  constexpr int threads = 4;
  constexpr int valuesEach = 2000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    auto handler =
        counting->handleReceiveValue(std::make_shared<RecordingCall>(JsObject{}), Action::download,
                                     "http://127.0.0.1/" + std::to_string(t), "/C/f", true);
    // Each worker owns a copy of its handler, but all of them compete for the one window of the
    // plug-in. They send only ongoing values: a complete one goes out whatever the window says and
    // would break the bound below.
    workers.emplace_back([handler] {
      for (int i = 0; i < valuesEach; ++i) handler(ongoing(i, valuesEach));
    });
  }
  for (auto& worker : workers) worker.join();
  const double span = static_cast<double>(reads.load()) / 1000.0;
  const std::size_t events = bridge->events().size();
  // Without this lower bound, a throttle that dropped everything would pass.
  EXPECT_GE(events, 1u);
  // Events at least one interval apart fit into the span at most span / interval times, plus one
  // for the first. With an interval of 0.1 s, a span of 8 s would allow 81.
  EXPECT_LE(static_cast<double>(events), span / FileTransferPlugin::progressUpdateInterval + 1.0);
}

// --- Starting transfers through a manager of the test's own ------------------------------------

/// Hands out publishers the test drives; records what uploads were asked for. Touches no files.
class ScriptedManager : public FileTransferManager {
 public:
  // Decides what each start does: return a publisher whose stream is already over, return one that
  // stays open until the test ends it, or return an error and no publisher.
  enum class Script { endBeforeReturning, keepOpen, refuse };
  explicit ScriptedManager(Script script) : FileTransferManager(nullptr), script_(script) {}

  Outcome downloadFile(const platform::URL&, const platform::URL&,
                       const MEVFLTRHttpOptions&) override {
    return start();
  }
  Outcome uploadFile(const platform::URL&, const platform::URL&,
                     const MEVFLTRUploadOptions& uploadOptions,
                     const MEVFLTRHttpOptions& httpOptions) override {
    // Each upload replaces the options of the one before, so a test must look at them before it
    // starts the next.
    lastUploadOptions.emplace(uploadOptions);
    lastHttpOptions.emplace(httpOptions);
    return start();
  }

  /// Ends every stream still open, so nothing of the test outlives it.
  void endAll() {
    for (auto& publisher : publishers) publisher->sendFailure(MEVFLTRException::unknownError());
  }

  // One entry per transfer that was not refused, in starting order. Ended publishers stay in the
  // list.
  std::vector<std::shared_ptr<MEVFLTRPublisher>> publishers;
  std::optional<MEVFLTRUploadOptions> lastUploadOptions;
  std::optional<MEVFLTRHttpOptions> lastHttpOptions;

 private:
  // The publisher is recorded before anything is sent on it, so the test can reach it in either
  // script.
  Outcome start() {
    if (script_ == Script::refuse) return std::unexpected(MEVFLTRException::invalidPath("/C/f"));
    auto publisher = makePublisher();
    publishers.push_back(publisher);
    if (script_ == Script::endBeforeReturning) {
      // As a transfer that is over before the plug-in gets to subscribe.
      publisher->sendProgress(3, 3);
      publisher->sendSuccess(3, 201, "made", {});
    }
    return publisher;
  }
  Script script_;
};

// It has no bridge, so the tests using it look at settlements, kept handles and the options the
// manager received, not at events.
class ScriptedPlugin final : public FileTransferPlugin {
 public:
  explicit ScriptedPlugin(std::shared_ptr<ScriptedManager> manager)
      : FileTransferPlugin(nullptr, "FileTransferPlugin", "FileTransfer", nullptr),
        manager_(std::move(manager)) {}

 protected:
  // Returns the same manager each time, so the test can drive the publishers the plug-in
  // subscribed to.
  std::shared_ptr<MEVFLTRManager> makeManager() const override { return manager_; }

 private:
  std::shared_ptr<ScriptedManager> manager_;
};

const JsObject transferOptions{{"url", "http://127.0.0.1/f"}, {"path", "file:///C/Documents/f"}};

// The value and the end reach the plug-in while it is still subscribing, before it has a handle to
// store. A handle stored afterwards would stay for good, because no second end comes to remove it;
// hence the check for zero cancellables.
TEST(TransferLifecycleTest, AStreamOverBeforeSubscribingStillSettlesAndLetsGo) {
  for (const char* method : {"downloadFile", "uploadFile"}) {
    SCOPED_TRACE(method);
    auto manager = std::make_shared<ScriptedManager>(ScriptedManager::Script::endBeforeReturning);
    auto plugin = std::make_shared<ScriptedPlugin>(manager);
    auto call = std::make_shared<RecordingCall>(transferOptions, method);
    ASSERT_TRUE(plugin->invoke(method, call));
    const auto settlements = call->settlements();
    ASSERT_EQ(settlements.size(), 1u);
    EXPECT_TRUE(settlements[0].resolved);
    EXPECT_EQ(plugin->cancellables().size(), 0u);
  }
}

TEST(TransferLifecycleTest, HandleIsKeptWhileRunningAndReleasedAtTheEnd) {
  auto manager = std::make_shared<ScriptedManager>(ScriptedManager::Script::keepOpen);
  auto plugin = std::make_shared<ScriptedPlugin>(manager);
  auto call = std::make_shared<RecordingCall>(transferOptions);
  plugin->downloadFile(call);
  EXPECT_EQ(plugin->cancellables().size(), 1u);
  EXPECT_TRUE(call->settlements().empty());
  std::weak_ptr<FileTransferPlugin> watch = plugin;
  // The end comes from another thread, as it may in a real transfer. Joining at once makes the
  // checks below run after the end has been handled.
  std::thread([publisher = manager->publishers.at(0)] {
    publisher->sendFailure(MEVFLTRException::connectionError());
  }).join();
  ASSERT_EQ(call->settlements().size(), 1u);
  EXPECT_EQ(call->settlements()[0].code, "ZT-PLUG-FLTR-0008");
  EXPECT_EQ(plugin->cancellables().size(), 0u);
  // Nothing of the finished transfer holds the plug-in any more.
  plugin.reset();
  // `manager` still holds the ended publisher at this point, so the plug-in can only be gone if
  // that publisher's subscription no longer keeps it alive.
  EXPECT_TRUE(watch.expired());
}

// The manager returns an error instead of a publisher, so there is no stream whose end could
// settle the call. The plug-in has to reject before downloadFile returns, and has no handle to
// keep.
TEST(TransferLifecycleTest, RefusalsAreReportedAtOnce) {
  auto manager = std::make_shared<ScriptedManager>(ScriptedManager::Script::refuse);
  auto plugin = std::make_shared<ScriptedPlugin>(manager);
  auto call = std::make_shared<RecordingCall>(transferOptions);
  plugin->downloadFile(call);
  ASSERT_EQ(call->settlements().size(), 1u);
  EXPECT_EQ(call->settlements()[0].code, "ZT-PLUG-FLTR-0004");
  EXPECT_EQ(call->settlements()[0].message, "The method's input parameters aren't valid.");
  EXPECT_EQ(plugin->cancellables().size(), 0u);
}

TEST(TransferLifecycleTest, UploadOptionsAndParamsAsFormFields) {
  auto manager = std::make_shared<ScriptedManager>(ScriptedManager::Script::keepOpen);
  auto plugin = std::make_shared<ScriptedPlugin>(manager);
  JsObject options = transferOptions;
  // Only strings become form values: the number 1 in "tag" is left out, which gives {"a", "b"}. A
  // single string such as "7" becomes a list of one.
  options["params"] = JsObject{{"note", "7"}, {"tag", JsArray{"a", 1, "b"}}};
  plugin->uploadFile(std::make_shared<RecordingCall>(options, "uploadFile"));
  ASSERT_TRUE(manager->lastUploadOptions.has_value());
  // Refers into the manager's optional, so it is not used after the second upload, whose emplace
  // destroys this object.
  const MEVFLTRUploadOptions& upload = *manager->lastUploadOptions;
  EXPECT_FALSE(upload.chunkedMode);
  EXPECT_FALSE(upload.mimeType.has_value());
  EXPECT_EQ(upload.fileKey, "file");
  const MEVFLTRHttpOptions::Params params{{"note", {"7"}}, {"tag", {"a", "b"}}};
  EXPECT_EQ(upload.formParams, params);
  EXPECT_EQ(manager->lastHttpOptions->params, params);
  EXPECT_EQ(manager->lastHttpOptions->method, "POST");

  options.insert({{"chunkedMode", true}, {"mimeType", "text/csv"}, {"fileKey", "doc"}});
  plugin->uploadFile(std::make_shared<RecordingCall>(options, "uploadFile"));
  EXPECT_TRUE(manager->lastUploadOptions->chunkedMode);
  EXPECT_EQ(manager->lastUploadOptions->mimeType, "text/csv");
  EXPECT_EQ(manager->lastUploadOptions->fileKey, "doc");
  // Both uploads are open, each with a handle of its own; ending them removes both.
  EXPECT_EQ(plugin->cancellables().size(), 2u);
  manager->endAll();
  EXPECT_EQ(plugin->cancellables().size(), 0u);
}

TEST(HeldBackPublisherTest, HandsOverWhatCameBeforeTheFirstSubscriber) {
  HeldBackPublisher publisher;
  publisher.sendProgress(1, 2);
  // Success counts as two things for a subscriber: a complete value, then the normal end. That is
  // why two values and one end are expected below.
  publisher.sendSuccess(2, 200, std::nullopt, {});
  std::vector<MEVFLTRTransferResult> values;
  int ends = 0;
  // A normal end adds 1 and a failure 100, so a total of 1 proves exactly one normal end and no
  // failure.
  auto handle = platform::streams::sink<MEVFLTRTransferResult>(
      publisher, [&](Completion c) { ends += c.isFinished() ? 1 : 100; },
      [&](MEVFLTRTransferResult r) { values.push_back(std::move(r)); });
  EXPECT_EQ(values, (std::vector<MEVFLTRTransferResult>{
                        ongoing(1, 2), MEVFLTRTransferResult::complete({2, 200})}));
  EXPECT_EQ(ends, 1);

  // A later subscriber gets only the end, as from any publisher.
  int lateEnds = 0;
  std::size_t lateValues = 0;
  // The held values were handed over once, to the first subscriber, and are not replayed.
  auto late = platform::streams::sink<MEVFLTRTransferResult>(
      publisher, [&](Completion) { ++lateEnds; }, [&](MEVFLTRTransferResult) { ++lateValues; });
  EXPECT_EQ(lateEnds, 1);
  EXPECT_EQ(lateValues, 0u);
}

// The end of a resumable upload, which names its address, is held back as every other end.
TEST(HeldBackPublisherTest, HoldsAnEndThatNamesTheUploadsAddress) {
  HeldBackPublisher publisher;
  MEVFLTRTransferComplete done(5, 204);
  // The address is set on the result itself and sent with sendComplete, as the sendSuccess used
  // above takes only bytes, status, body and headers.
  done.uploadURL = "http://127.0.0.1:1/files/1";
  publisher.sendComplete(done);
  std::vector<MEVFLTRTransferResult> values;
  int ends = 0;
  auto handle = platform::streams::sink<MEVFLTRTransferResult>(
      publisher, [&](Completion c) { ends += c.isFinished() ? 1 : 100; },
      [&](MEVFLTRTransferResult r) { values.push_back(std::move(r)); });
  ASSERT_EQ(values.size(), 1u);
  // Stops the test before the dereference below if the value is not a complete result.
  ASSERT_TRUE(values[0].data());
  EXPECT_EQ(values[0].data()->uploadURL, done.uploadURL);
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace mev::testing
