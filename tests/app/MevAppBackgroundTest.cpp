// Background transfers through the real mev-app: they outlive a killed host and go on by
// themselves at its next start, are listed, paused, resumed, cancelled and removed, wait in a
// queue with limits and priorities, and a journal that is not ours is set aside.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "MevAppProcess.h"
#include "ServedFile.h"
#include "TempContainer.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/storage/SqliteDatabase.h"

namespace mev::testing {
namespace {

using json = nlohmann::json;

// The byte at i is (i * 131 + i / 977) mod 256. The product alone would repeat every 256 bytes;
// the slowly growing quotient breaks that, so a piece written at the wrong offset shows up in a
// comparison. For example, byte 0 is 0, but byte 4096 is 4, since 4096 * 131 is a multiple of 256
// and 4096 / 977 is 4.
std::string patterned(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return body;
}

/// One host over the container: calls answered in any order, events looked for among what came.
class Host {
 public:
  // Starts the process and takes its first message, which has to be "ready". The check does not
  // end the test, and that first message is not kept for later waits. Several hosts may be made
  // over one container in turn, which is how the tests restart one.
  explicit Host(const TempContainer& container, std::vector<std::string> flags = {})
      : container_(container) {
    std::vector<std::string> arguments{"--stdio", "--container", container.path()};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    app_ = std::make_unique<MevAppProcess>(arguments, container.path());
    auto ready = app_->nextMessage();
    EXPECT_TRUE(ready && (*ready)["type"] == "ready") << app_->stderrText();
  }

  /// Sends a call without waiting for its answer; its callback id is returned.
  std::string send(const std::string& method, const json& options) {
    // Ids count up from 1 within one host, so an answer can be matched to its call however many
    // are pending.
    const std::string id = std::to_string(next_++);
    EXPECT_TRUE(app_->send(json{
        {"type", "call"},
        {"callbackId", id},
        {"pluginId", "FileTransfer"},
        {"methodName", method},
        {"options", options}}.dump()));
    return id;
  }
  /// The final message of a call sent before.
  json answer(const std::string& id) {
    // Takes the result out of the messages, so each id can be asked for once. If the output ends
    // without it, the test fails and the caller gets an empty object, on which value() still gives
    // its default.
    auto message = waitFor([&](const json& m) {
      return m.value("type", "") == "result" && m.value("callbackId", "") == id;
    });
    EXPECT_TRUE(message) << "no answer to " << id << "; stderr: " << app_->stderrText();
    return message.value_or(json::object());
  }
  json call(const std::string& method, const json& options) {
    return answer(send(method, options));
  }
  // For calls expected to succeed: a rejection is reported with the whole answer, and the caller
  // then goes on with an empty object.
  json data(const std::string& method, const json& options) {
    json result = call(method, options);
    EXPECT_TRUE(result.value("success", false)) << result.dump();
    return result.value("data", json::object());
  }
  /// The next "transferState" event of `id` that `matches`.
  std::optional<json> state(const std::string& id,
                            const std::function<bool(const json&)>& matches) {
    // The event's data is read only after its type and name have matched, because other messages
    // need not have that member. A match is used up: waiting twice for the same state needs two
    // events.
    auto event = waitFor([&](const json& m) {
      return m.value("type", "") == "event" && m.value("eventName", "") == "transferState" &&
             m["data"].value("id", "") == id && matches(m["data"]);
    });
    if (!event) return std::nullopt;
    return (*event)["data"];
  }
  std::optional<json> state(const std::string& id, const std::string& name) {
    return state(id, [&](const json& d) { return d.value("state", "") == name; });
  }
  // Asks the host for its list anew each time, so it shows the state at that moment, while state()
  // works through events that may be older. An id that is not listed gives a null value, whose
  // members compare unequal to the expected ones.
  json transfer(const std::string& id) {
    const json listed = data("listTransfers", json::object());
    for (const json& each : listed["transfers"]) {
      if (each["id"] == id) return each;
    }
    return json();
  }

  MevAppProcess& process() { return *app_; }
  void kill() {
    ::kill(app_->pid(), SIGKILL);
    // SIGKILL can't be caught, so the host has no chance to save anything on its way out. Waiting
    // for its end keeps the next host from opening the container while this one still exists.
    app_->waitForExit();
  }

 private:
  // Messages skipped while waiting for one are kept, so that each can still be waited for.
  std::optional<json> waitFor(const std::function<bool(const json&)>& predicate) {
    // Kept messages are searched first, oldest first, since the wanted one may have come while
    // another was awaited.
    for (auto it = seen_.begin(); it != seen_.end(); ++it) {
      if (predicate(*it)) {
        // Copied before the erase, which destroys the element the iterator points to.
        json found = *it;
        seen_.erase(it);
        return found;
      }
    }
    // Reads on until a message matches or no further one comes. The matching one is returned
    // without being kept; the others go to the end of the list, so their order of arrival stays.
    while (auto message = app_->nextMessage()) {
      if (predicate(*message)) return message;
      seen_.push_back(std::move(*message));
    }
    return std::nullopt;
  }

  const TempContainer& container_;
  std::unique_ptr<MevAppProcess> app_;
  std::vector<json> seen_;
  int next_ = 1;
};

// Works on a copy, so one base can serve several cases. A key in both objects takes its value from
// the second.
json with(json options, const json& more) {
  options.update(more);
  return options;
}

std::string fileURL(const TempContainer& container, const std::string& relative) {
  return platform::URL::fileURL(container.at(relative)).absoluteString();
}

// The id here names the transfer and is chosen by the caller; it is not the callback id that
// send() gives to the call.
json download(const HttpTestServer& server, const TempContainer& container, const std::string& id,
              const std::string& served, const std::string& file) {
  return json{{"url", server.url(served)},
              {"path", fileURL(container, file)},
              {"id", id},
              {"background", true}};
}

// Three hosts in turn share one container and one server. Only the first is given a call, so
// whatever the later two do comes from what was left in the container.
TEST(MevAppBackground, KilledHostsLeaveADownloadThatCompletesByItself) {
  TempContainer container;
  HttpTestServer server;
  // 192 KiB in pieces of 4096 bytes makes 48 pieces, and with 15 ms for each the download lasts
  // about 0.7 s. That leaves room to kill the host twice before it is complete.
  const std::string body = patterned(192 * 1024);
  auto served = std::make_shared<ServedFile>(body);
  served->behaviour.pieceSize = 4096;
  served->behaviour.pause = std::chrono::milliseconds(15);
  server.route("/big.bin", served->handler());

  {
    Host host(container);
    // Sent without waiting for the answer, which can't come before the host is killed.
    host.send("downloadFile", download(server, container, "a", "/big.bin", "Documents/big.bin"));
    // Some bytes must have arrived before the kill, or there would be nothing to go on from.
    ASSERT_TRUE(host.state("a", [](const json& d) { return d.value("bytes", 0) > 0; }));
    host.kill();
  }
  {
    // Killed again while it goes on, after it has been running for a while.
    Host host(container);
    // More than 16384 bytes is more than four pieces, so the second kill also falls in the middle
    // of the file.
    ASSERT_TRUE(host.state("a", [](const json& d) { return d.value("bytes", 0) > 16 * 1024; }));
    host.kill();
  }
  Host host(container);
  auto done = host.state("a", "done");
  ASSERT_TRUE(done) << host.process().stderrText();
  // The count covers the whole file, including the bytes fetched by the hosts that were killed.
  EXPECT_EQ((*done)["bytes"], body.size());
  EXPECT_EQ(container.readFile("Documents/big.bin"), body);
  // The restarts asked for the rest, not for the whole file again.
  const auto ranges = served->rangesAsked();
  // Ends the test if it fails, because front() and back() below may not be used on an empty list.
  ASSERT_GE(ranges.size(), 2u);
  // An empty entry is a request without a range: the first host had nothing yet and asked for the
  // whole file.
  EXPECT_EQ(ranges.front(), "");
  EXPECT_TRUE(ranges.back().starts_with("bytes=")) << ranges.back();
  EXPECT_NE(ranges.back(), "bytes=0-");
  json listed = host.transfer("a");
  EXPECT_EQ(listed["state"], "done");
  EXPECT_EQ(listed["kind"], "download");
  EXPECT_EQ(listed["total"], body.size());
}

// The end of input waits for background transfers as for pending calls, restored ones too: a
// host started again with nothing to say finishes the download before it ends.
TEST(MevAppBackground, AHostWhoseInputEndsAtOnceFinishesTheRestoredDownloadFirst) {
  TempContainer container;
  HttpTestServer server;
  const std::string body = patterned(96 * 1024);
  auto served = std::make_shared<ServedFile>(body);
  served->behaviour.pieceSize = 4096;
  served->behaviour.pause = std::chrono::milliseconds(10);
  server.route("/big.bin", served->handler());
  {
    Host host(container);
    host.send("downloadFile", download(server, container, "a", "/big.bin", "Documents/big.bin"));
    ASSERT_TRUE(host.state("a", [](const json& d) { return d.value("bytes", 0) > 0; }));
    host.kill();
  }
  Host host(container);
  // No call is ever sent to this host, so only the restored transfer can keep it running.
  host.process().closeStdin();
  // The exit has to come before the file is read, as nothing else here tells that the download is
  // over.
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
  EXPECT_EQ(container.readFile("Documents/big.bin"), body);
}

// A retry's wait is its own state, between two runs.
TEST(MevAppBackground, ARetryWaitsInStateWaiting) {
  TempContainer container;
  HttpTestServer server;
  std::atomic<int> asked = 0;
  server.route("/flaky", [&asked](const HttpTestServer::Request&) {
    // The first request gets 503 and any later one 200, so one retry of the two allowed is enough.
    return ++asked == 1 ? HttpTestServer::Response::text(503, "busy")
                        : HttpTestServer::Response::text(200, "body");
  });
  Host host(container);
  const std::string call =
      host.send("downloadFile", with(download(server, container, "r", "/flaky", "Documents/r.txt"),
                                     {{"retry", {{"count", 2}, {"delay", 200}}}}));
  // Each wait uses up its event, so the second "running" below can't be met by the first run's
  // event. It takes a second run to pass.
  ASSERT_TRUE(host.state("r", "running"));
  ASSERT_TRUE(host.state("r", "waiting"));
  ASSERT_TRUE(host.state("r", "running"));
  ASSERT_TRUE(host.state("r", "done"));
  // The call is still pending through the failed run and gets the outcome of the last one, a
  // success.
  EXPECT_TRUE(host.answer(call).value("success", false));
  EXPECT_EQ(container.readFile("Documents/r.txt"), "body");
}

TEST(MevAppBackground, PauseResumeCancelAndRemoveInEachState) {
  TempContainer container;
  HttpTestServer server;
  // 48 KiB in pieces of 2048 bytes makes 24 pieces, about half a second at 20 ms each. The first
  // transfer must still be running after all the steps on the second one.
  const std::string body = patterned(48 * 1024);
  auto served = std::make_shared<ServedFile>(body);
  served->behaviour.pieceSize = 2048;
  served->behaviour.pause = std::chrono::milliseconds(20);
  server.route("/f.bin", served->handler());
  // One at a time, so that the second one waits in the queue.
  Host host(container, {"--max-transfers", "1"});

  // Sent first, so it takes the single place and the second transfer has to queue.
  const std::string first =
      host.send("downloadFile", download(server, container, "one", "/f.bin", "Documents/1.bin"));
  const std::string second =
      host.send("downloadFile", download(server, container, "two", "/f.bin", "Documents/2.bin"));
  ASSERT_TRUE(host.state("one", "running"));
  ASSERT_TRUE(host.state("two", "queued"));
  EXPECT_EQ(host.transfer("two")["state"], "queued");

  // A queued one pauses and cancels without ever starting; its call rejects as a cancel does.
  EXPECT_EQ(host.data("pause", {{"id", "two"}})["paused"], true);
  EXPECT_EQ(host.transfer("two")["state"], "paused");
  EXPECT_EQ(host.data("cancel", {{"id", "two"}})["cancelled"], true);
  // The default is true here, so an answer without the member fails the check as well.
  json cancelled = host.answer(second);
  EXPECT_FALSE(cancelled.value("success", true));
  EXPECT_EQ(cancelled["error"]["code"], "ZT-PLUG-FLTR-0012");
  json listedCancelled = host.transfer("two");
  EXPECT_EQ(listedCancelled["state"], "cancelled");
  EXPECT_EQ(listedCancelled["error"]["code"], "ZT-PLUG-FLTR-0012");
  // The list keeps the very error the call was rejected with, not a text of its own.
  EXPECT_EQ(listedCancelled["error"]["message"], cancelled["error"]["message"]);

  // A running one pauses with its call pending, and resumes from the bytes it has.
  ASSERT_TRUE(host.state("one", [](const json& d) { return d.value("bytes", 0) > 0; }));
  EXPECT_EQ(host.data("pause", {{"id", "one"}})["paused"], true);
  // The answer tells whether the call changed anything: pausing a paused transfer succeeds as a
  // call but gives false. Resuming twice below works the same way.
  EXPECT_EQ(host.data("pause", {{"id", "one"}})["paused"], false);
  ASSERT_TRUE(host.state("one", "paused"));
  EXPECT_EQ(host.data("resume", {{"id", "one"}})["resumed"], true);
  EXPECT_EQ(host.data("resume", {{"id", "one"}})["resumed"], false);
  // The original call is answered only now, after the pause and the resume; neither of them
  // settled it.
  json resolved = host.answer(first);
  EXPECT_TRUE(resolved.value("success", false)) << resolved.dump();
  EXPECT_EQ(container.readFile("Documents/1.bin"), body);
  const auto ranges = served->rangesAsked();
  // A range such as "bytes=4096-" counts, while an empty entry or "bytes=0-" would be a fetch from
  // the start. The second transfer was cancelled in the queue, so these requests belong to the
  // first.
  EXPECT_TRUE(std::ranges::any_of(ranges, [](const std::string& r) {
    return r.starts_with("bytes=") && r != "bytes=0-";
  })) << "the resume fetched the file again";

  // Ended ones neither pause, resume nor cancel; removing forgets them.
  json listed = host.transfer("one");
  EXPECT_EQ(listed["state"], "done");
  EXPECT_EQ(listed["bytes"], body.size());
  // The call named neither a priority nor segments, so this and the next line pin the defaults, 5
  // and 1.
  EXPECT_EQ(listed["priority"], 5);
  EXPECT_EQ(listed["segments"], 1);
  EXPECT_FALSE(listed.contains("error"));
  for (const char* method : {"pause", "resume", "cancel"}) {
    json answer = host.data(method, {{"id", "one"}});
    // Each method answers under a key of its own, such as "paused" or "resumed", so the first
    // member is read whatever its name. This relies on the data holding just that flag.
    EXPECT_EQ(answer.begin().value(), false) << method;
  }
  EXPECT_EQ(host.data("removeTransfer", {{"id", "one"}})["removed"], true);
  EXPECT_EQ(host.data("removeTransfer", {{"id", "two"}})["removed"], true);
  EXPECT_EQ(host.data("removeTransfer", {{"id", "one"}})["removed"], false);
  EXPECT_EQ(host.data("listTransfers", json::object())["transfers"], json::array());
  // An unknown id is not an error: data() would fail the test if the call were rejected.
  EXPECT_EQ(host.data("cancel", {{"id", "nobody"}})["cancelled"], false);
}

TEST(MevAppBackground, RemovingARunningTransferCancelsItAndDropsItsData) {
  TempContainer container;
  HttpTestServer server;
  // 64 pieces of 1024 bytes at 20 ms each take over a second, so the removal arrives well before
  // the end.
  auto served = std::make_shared<ServedFile>(patterned(64 * 1024));
  served->behaviour.pieceSize = 1024;
  served->behaviour.pause = std::chrono::milliseconds(20);
  server.route("/f.bin", served->handler());
  Host host(container);
  const std::string pending =
      host.send("downloadFile", download(server, container, "r", "/f.bin", "Documents/r.bin"));
  ASSERT_TRUE(host.state("r", [](const json& d) { return d.value("bytes", 0) > 0; }));
  EXPECT_EQ(host.data("removeTransfer", {{"id", "r"}})["removed"], true);
  // Removal settles the pending call with the same code as a cancel, so its caller is not left
  // waiting.
  json rejected = host.answer(pending);
  EXPECT_EQ(rejected["error"]["code"], "ZT-PLUG-FLTR-0012");
  EXPECT_EQ(host.data("listTransfers", json::object())["transfers"], json::array());
  // The host is ended before the directory is searched, so that no work still under way can leave
  // or delete a file during the search.
  host.process().closeStdin();
  EXPECT_EQ(host.process().waitForExit(), 0);
  for (const auto& entry : std::filesystem::directory_iterator(container.at("tmp"))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("MEVPartial_")) << entry.path();
  }
  EXPECT_FALSE(std::filesystem::exists(container.at("Documents/r.bin")));
}

TEST(MevAppBackground, APausedOnesCallRejectsAtTheEndOfInputAndItStaysPausedForTheNextStart) {
  TempContainer container;
  HttpTestServer server;
  const std::string body = patterned(32 * 1024);
  auto served = std::make_shared<ServedFile>(body);
  served->behaviour.pieceSize = 1024;
  served->behaviour.pause = std::chrono::milliseconds(20);
  server.route("/f.bin", served->handler());
  {
    Host host(container);
    const std::string pending =
        host.send("downloadFile", download(server, container, "p", "/f.bin", "Documents/p.bin"));
    ASSERT_TRUE(host.state("p", "running"));
    EXPECT_EQ(host.data("pause", {{"id", "p"}})["paused"], true);
    // A paused transfer would never finish by itself, so the host can't wait for it as it does for
    // running ones. It rejects the call with a code other than that of a cancel and ends normally.
    host.process().closeStdin();
    json rejected = host.answer(pending);
    EXPECT_EQ(rejected["error"]["code"], "ZT-PLUG-FLTR-0014");
    EXPECT_EQ(rejected["error"]["message"], "The transfer is paused.");
    EXPECT_EQ(host.process().waitForExit(), 0);
  }
  // Under the file's lock: the server may still be answering the first host.
  served->change([](ServedFile::Behaviour& b) { b.pause = std::chrono::milliseconds(0); });
  Host host(container);
  // Unlike a transfer that was running when its host ended, a paused one does not go on by itself
  // after the restart.
  EXPECT_EQ(host.transfer("p")["state"], "paused");
  EXPECT_EQ(host.data("resume", {{"id", "p"}})["resumed"], true);
  // This page was opened after the restart and hears of the transfer all the same.
  ASSERT_TRUE(host.state("p", "done")) << host.process().stderrText();
  EXPECT_EQ(container.readFile("Documents/p.bin"), body);
}

TEST(MevAppBackground, TheQueueStartsHigherPrioritiesFirstWithinItsLimits) {
  TempContainer container;
  HttpTestServer server;
  // Long enough for the three others to be queued behind it, even on a slow machine.
  auto slow = std::make_shared<ServedFile>(patterned(32 * 1024));
  // 32 pieces at 25 ms each keep the only place taken for about 0.8 s.
  slow->behaviour.pieceSize = 1024;
  slow->behaviour.pause = std::chrono::milliseconds(25);
  server.route("/slow", slow->handler());
  for (const char* path : {"/low", "/high", "/middle"}) {
    server.route(path, HttpTestServer::Response::text(200, path));
  }
  // Any number at once, but one at a time to this one host.
  Host host(container, {"--max-per-host", "1"});
  const std::string first =
      host.send("downloadFile", download(server, container, "slow", "/slow", "Documents/s"));
  // The slow one must hold the place before the others are sent; otherwise one of them could be
  // first at the server.
  ASSERT_TRUE(host.state("slow", "running"));
  std::vector<std::string> calls;
  // The sending order low, high, middle is neither the expected order nor its reverse, so passing
  // can't come from the order of arrival.
  for (auto [id, priority] : {std::pair{"low", 1}, {"high", 9}, {"middle", 5}}) {
    json options =
        download(server, container, id, std::string("/") + id, std::string("Documents/") + id);
    options["priority"] = priority;
    calls.push_back(host.send("downloadFile", options));
  }
  // The answers come in another order than they are awaited here; waitFor() keeps those that
  // arrive early.
  for (const std::string& each : calls) EXPECT_TRUE(host.answer(each).value("success", false));
  EXPECT_TRUE(host.answer(first).value("success", false));
  std::vector<std::string> order;
  // The order is taken from the server's own log of requests, and only once every call is
  // answered. The exact comparison also shows that each file was asked for once.
  for (const auto& request : server.requests()) order.push_back(request.target);
  EXPECT_EQ(order, (std::vector<std::string>{"/slow", "/high", "/middle", "/low"}));
  EXPECT_EQ(host.transfer("high")["priority"], 9);
}

TEST(MevAppBackground, OptionsAreCheckedBeforeAnythingIsQueued) {
  TempContainer container;
  HttpTestServer server;
  Host host(container);
  // Complete except for the id, so each case below breaks one rule only and its message can't come
  // from another.
  const json base{
      {"url", server.url("/f")}, {"path", fileURL(container, "Documents/f")}, {"background", true}};
  struct Case {
    const char* name;
    json options;
    std::string message;
  };
  // 10 is the first integer above the range, and "9" would be in range if it were not a string.
  const std::vector<Case> cases{
      {"no id", base, "The option 'id' is required for a background transfer."},
      {"priority too high", with(base, {{"id", "a"}, {"priority", 10}}),
       "The option 'priority' must be an integer from 0 to 9."},
      {"priority not a number", with(base, {{"id", "a"}, {"priority", "9"}}),
       "The option 'priority' must be an integer from 0 to 9."},
      {"background not a flag", with(base, {{"id", "a"}, {"background", "yes"}}),
       "The option 'background' must be a boolean."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Both methods are held to the same messages. No file exists at the path, yet the upload too
    // reports the option and not the file.
    for (const char* method : {"downloadFile", "uploadFile"}) {
      json answer = host.call(method, each.options);
      EXPECT_EQ(answer["error"]["code"], "ZT-PLUG-FLTR-0004");
      EXPECT_EQ(answer["error"]["message"], each.message);
    }
  }
  EXPECT_EQ(host.data("listTransfers", json::object())["transfers"], json::array());
  // The refused calls left nothing in the list, and none of them reached the server.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(MevAppBackground, AFailedOneKeepsItsErrorAsItsCallWasRejected) {
  TempContainer container;
  HttpTestServer server;
  container.writeFile("Documents/up.txt", "payload");
  server.route("/up", HttpTestServer::Response::text(201, "stored"));
  Host host(container);
  // The server has no route for this path, so the download ends in an error.
  json failed =
      host.call("downloadFile", download(server, container, "missing", "/missing", "Documents/m"));
  EXPECT_EQ(failed["error"]["code"], "ZT-PLUG-FLTR-0010");
  json listed = host.transfer("missing");
  EXPECT_EQ(listed["state"], "failed");
  EXPECT_EQ(listed["error"]["code"], failed["error"]["code"]);
  EXPECT_EQ(listed["error"]["message"], failed["error"]["message"]);
  // Its id is free again once it has ended; an upload is listed as one.
  json upload = host.data("uploadFile", {{"url", server.url("/up")},
                                         {"path", fileURL(container, "Documents/up.txt")},
                                         {"id", "missing"},
                                         {"background", true}});
  EXPECT_EQ(upload["responseCode"], "201");
  // The upload took the place of the failed download: transfer() returns the first entry with the
  // id, and an old one left there would show up as a failed download.
  json replaced = host.transfer("missing");
  EXPECT_EQ(replaced["kind"], "upload");
  EXPECT_EQ(replaced["state"], "done");
}

TEST(MevAppBackground, AJournalThatIsNotOursIsSetAsideAndTheHostStarts) {
  // The damaged file is 4096 letters and no database at all; the other is a valid SQLite database
  // that holds a foreign table.
  for (bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "damaged" : "another database");
    TempContainer container;
    if (damaged) {
      container.writeFile("MEVTransfers.sqlite", std::string(4096, 'x'));
    } else {
      // The handle lives only in this block, so the test has let go of the database before the
      // host starts.
      auto other = platform::storage::SqliteDatabase::open(container.at("MEVTransfers.sqlite"));
      ASSERT_TRUE(other);
      ASSERT_TRUE((*other)->execute("CREATE TABLE notes (text TEXT)"));
    }
    Host host(container);
    // An empty list, rather than an error, shows that the host works without the old journal.
    EXPECT_EQ(host.data("listTransfers", json::object())["transfers"], json::array());
    EXPECT_TRUE(host.process().stderrText().contains("set aside")) << host.process().stderrText();
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(container.path())) {
      // Only the start of the new name is fixed, so the directory is searched for it. Finding it
      // shows that the old file was renamed and not deleted.
      kept |= entry.path().filename().string().starts_with("MEVTransfers.sqlite.aside-");
    }
    EXPECT_TRUE(kept);
  }
}

}  // namespace
}  // namespace mev::testing
