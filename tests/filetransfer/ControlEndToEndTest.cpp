// Transfers under the caller's control, through the real mev-app against a server on 127.0.0.1:
// ids, cancel, resume, retries, checksums, the speed limit and the stall guard.
#include <filesystem>
#include <memory>

#include "EndToEndFixture.h"
#include "ServedFile.h"
#include "mev/platform/foundation/Digest.h"

namespace mev::testing {
namespace {

using Response = HttpTestServer::Response;
using namespace std::chrono_literals;

class Control : public EndToEndFixture {
 protected:
  /// Waits for a "progress" event of the transfer `id` with at least `bytes` bytes.
  void waitForProgress(TransferApp& host, const std::string& id, std::int64_t bytes = 1) {
    // The order of the conditions matters: on a const json, operator[] must not be used with a
    // missing key, so "data" is read only once the message is known to be an event. An event
    // without an id or a byte count falls back to "" or 0.
    auto event = host.waitFor([&](const nlohmann::json& m) {
      return m.value("type", "") == "event" && m["data"].value("id", "") == id &&
             m["data"].value("bytes", std::int64_t{0}) >= bytes;
    });
    // A fatal assertion in a helper leaves only the helper; the calling test goes on and fails at
    // its next step.
    ASSERT_TRUE(event) << "no progress of " << id;
  }
  nlohmann::json cancel(TransferApp& host, const std::string& id) {
    return host.call("cancel", {{"id", id}}).data();
  }
  /// Partial data as an earlier run of the host leaves it for the destination Documents/f.bin.
  void keepPartial(const std::string& route, const std::string& bytes, const std::string& validator,
                   std::optional<std::string> record = std::nullopt) {
    // The file names depend on the destination alone: the first 32 hex digits of the SHA-256 of
    // its URL. The source URL is kept inside the record instead, so a record of another URL can
    // turn up under the same name.
    const std::string key =
        hexDigest(platform::Digest::Algorithm::sha256, fileURL("Documents/f.bin")).substr(0, 32);
    container.writeFile("tmp/MEVPartial_" + key + ".data", bytes);
    // The default record has four lines, each ended by a line feed: the format, the source URL,
    // the destination and the validator. A test passes its own record to break one of these.
    container.writeFile(
        "tmp/MEVPartial_" + key + ".meta",
        record.value_or("MEVPartial 1\nurl " + server.url(route) + "\ndestination " +
                        fileURL("Documents/f.bin") + "\nvalidator " + validator + "\n"));
  }
};

TEST_F(Control, OptionsRefusedBeforeAnyRequest) {
  server.route("/f", Response::text(200, "x"));
  struct Case {
    const char* name;
    JsObject options;
    std::string message;
  };
  const std::string idMessage = "The option 'id' must be a non-empty string.";
  const std::string countMessage = "The option 'retry.count' must be an integer from 0 to 10.";
  const std::string algorithmMessage =
      "The checksum algorithm must be one of sha256, sha1, md5 and sha512.";
  const std::string valueMessage = "The checksum value must be the hex digest of its algorithm.";
  const std::string rateMessage = "The option 'maxBytesPerSecond' must be a positive integer.";
  const std::string stallMessage =
      "The option 'stall' must be an object with a positive integer 'bytesPerSecond' and "
      "'seconds'.";
  // The two checksum value cases each break a single rule: 63 times 'a' is hex but one digit short
  // of the 64 of SHA-256, and 32 times 'g' has the length of an MD5 digest but is not hex.
  // Likewise "SHA256" comes with a value of the right shape, so only the case of the name can be
  // refused.
  const std::vector<Case> cases{
      {"empty id", {{"id", ""}}, idMessage},
      {"numeric id", {{"id", 7}}, idMessage},
      {"resume not a flag", {{"resume", "yes"}}, "The option 'resume' must be a boolean."},
      {"retry not an object", {{"retry", 3}}, "The option 'retry' must be an object."},
      {"retry count 11", {{"retry", JsObject{{"count", 11}}}}, countMessage},
      {"retry count -1", {{"retry", JsObject{{"count", -1}}}}, countMessage},
      {"retry delay -1",
       {{"retry", JsObject{{"count", 1}, {"delay", -1}}}},
       "The option 'retry.delay' must be an integer of 0 or more (milliseconds)."},
      {"unknown algorithm",
       {{"checksum", JsObject{{"algorithm", "crc32"}, {"value", "00"}}}},
       algorithmMessage},
      {"upper-case algorithm",
       {{"checksum", JsObject{{"algorithm", "SHA256"}, {"value", std::string(64, 'a')}}}},
       algorithmMessage},
      {"value one digit short",
       {{"checksum", JsObject{{"algorithm", "sha256"}, {"value", std::string(63, 'a')}}}},
       valueMessage},
      {"value not hex",
       {{"checksum", JsObject{{"algorithm", "md5"}, {"value", std::string(32, 'g')}}}},
       valueMessage},
      {"rate 0", {{"maxBytesPerSecond", 0}}, rateMessage},
      {"rate a fraction", {{"maxBytesPerSecond", 1.5}}, rateMessage},
      {"stall without seconds", {{"stall", JsObject{{"bytesPerSecond", 10}}}}, stallMessage},
      {"stall of 0 bytes",
       {{"stall", JsObject{{"bytesPerSecond", 0}, {"seconds", 1}}}},
       stallMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRejected(app.call("downloadFile", download("/f", c.options)), 4, c.message);
  }
  // Uploads check what they take, and do not read the download-only options.
  container.writeFile("Documents/up.txt", "up");
  JsObject upload{{"url", server.url("/f")}, {"path", fileURL("Documents/up.txt")}};
  upload["maxBytesPerSecond"] = -5;
  expectRejected(app.call("uploadFile", upload), 4, rateMessage);
  // One count at the end covers all the cases and the upload: a single request from any of them
  // would show here.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(container.exists("Documents/f.bin"));
}

TEST_F(Control, IdsInEventsOnlyWhenGivenAndOneRunningTransferPerId) {
  // The body makes 16 pieces of 4096 bytes with a pause of 20 ms, which keeps the transfer running
  // long enough for a second call to ask for the same id.
  auto file = std::make_shared<ServedFile>(bodyOf(64 * 1024));
  file->behaviour.pieceSize = 4096;
  file->behaviour.pause = 20ms;
  server.route("/f", file->handler());

  const std::string first =
      app.start("downloadFile", download("/f", {{"id", "a"}, {"progress", true}}));
  // Progress proves that the first transfer is running before its id is asked for again.
  waitForProgress(app, "a");
  expectRejected(app.call("downloadFile", download("/f", {{"id", "a"}})), 4,
                 "A transfer with the id 'a' is already running.");
  auto withId = app.finish(first);
  ASSERT_TRUE(withId.resolved()) << withId.result.dump();
  ASSERT_FALSE(withId.events.empty());  // the final one at least
  for (const auto& event : withId.events) {
    // The whole key set is compared, so a key too many fails as well as a missing one; the events
    // without an id further down must lack just "id".
    EXPECT_EQ(keysOf(event["data"]), (std::set<std::string>{"type", "url", "bytes", "contentLength",
                                                            "lengthComputable", "id"}));
    EXPECT_EQ(event["data"].value("id", ""), "a");
  }
  auto withoutId = app.call("downloadFile", download("/f", {{"progress", true}}));
  ASSERT_TRUE(withoutId.resolved());
  // The id is free again once its call is settled.
  EXPECT_TRUE(app.call("downloadFile", download("/f", {{"id", "a"}})).resolved());

  ASSERT_FALSE(withoutId.events.empty());
  for (const auto& event : withoutId.events) {
    EXPECT_EQ(keysOf(event["data"]),
              (std::set<std::string>{"type", "url", "bytes", "contentLength", "lengthComputable"}));
  }
  // The first download, the one without an id and the repeated "a" make three; the refused call
  // never reached the server.
  EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(Control, CancelInEachState) {
  container.writeFile("Documents/f.bin", "old");
  server.route("/silent", Response::silence());
  auto slow = std::make_shared<ServedFile>(bodyOf(512 * 1024));
  slow->behaviour.pieceSize = 8192;
  slow->behaviour.pause = 20ms;
  server.route("/slow", slow->handler());
  auto failing = std::make_shared<ServedFile>("x");
  // Far more failures than the three retries of the case below, so the route never succeeds.
  failing->behaviour.failFirst = 100;
  server.route("/failing", failing->handler());
  server.route("/small", Response::text(200, "small"));

  struct Case {
    const char* name;
    std::string route;
    JsObject extra;
    std::function<void(std::size_t requestsBefore)> waitUntilInState;
  };
  // Waits for a count relative to the start of the case, because the server's count runs on over
  // all the cases.
  auto requestArrived = [&](std::size_t before) {
    ASSERT_TRUE(server.waitForRequests(before + 1));
  };
  const std::vector<Case> cases{
      {"before the response", "/silent", {}, requestArrived},
      {"mid-body",
       "/slow",
       {{"progress", true}},
       [&](std::size_t) { waitForProgress(app, "t", 8192); }},
      // The 503 comes at once, and the next attempt would wait a minute.
      {"during a retry wait",
       "/failing",
       {{"retry", JsObject{{"count", 3}, {"delay", 60000}}}},
       requestArrived},
  };
  std::vector<std::string> stopped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject options = download(c.route, c.extra);
    // Each case uses the same id, so a cancelled transfer that still held it would make the next
    // download be refused as already running.
    options["id"] = "t";
    // Must be read before the start. Read afterwards, it could already include the new request,
    // and the wait for one more would then fail.
    const std::size_t before = server.requestCount();
    const std::string call = app.start("downloadFile", options);
    c.waitUntilInState(before);
    EXPECT_EQ(cancel(app, "t"), nlohmann::json({{"cancelled", true}}));
    expectRejected(app.finish(call), 12, "The transfer was cancelled.");
    stopped.push_back(call);
    EXPECT_EQ(server.requestCount(), before + 1);  // a waiting retry never starts
    // The earlier file at the destination survives each cancel, even one in the middle of the
    // body, so received bytes must not go straight into it.
    EXPECT_EQ(container.readFile("Documents/f.bin"), "old");
    EXPECT_TRUE(temporaryFiles().empty());
  }
  EXPECT_TRUE(server.waitForSilencesEnded(1));  // the connection of the cancelled request is closed
  {
    SCOPED_TRACE("after completion");
    ASSERT_TRUE(app.call("downloadFile", download("/small", {{"id", "t"}})).resolved());
    EXPECT_EQ(cancel(app, "t"), nlohmann::json({{"cancelled", false}}));
    EXPECT_EQ(container.readFile("Documents/f.bin"), "small");
  }
  EXPECT_EQ(cancel(app, "nobody"), nlohmann::json({{"cancelled", false}}));
  // Exactly one settlement per call: nothing more comes for the stopped ones.
  for (const auto& message : app.closeAndDrain()) {
    // The stopped calls were each finished with a rejection above, so a further result with one of
    // their callback ids would be a second settlement.
    if (message.value("type", "") != "result") continue;
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), message.value("callbackId", "")), 0)
        << message.dump();
  }
}

TEST_F(Control, CancelledUploadSendsNothingMore) {
  container.writeFile("Documents/up.bin", bodyOf(4 << 20));
  server.route("/up", Response::silence());
  // At 256 KiB/s the body takes 16 s; the cancel comes long before.
  const std::string call = app.start("uploadFile", {{"url", server.url("/up")},
                                                    {"path", fileURL("Documents/up.bin")},
                                                    {"id", "u"},
                                                    {"maxBytesPerSecond", 256 * 1024}});
  // Nothing is waited for between start and cancel. The host must know the id by the time it
  // handles the cancel, or the answer would be false, as it is for an unknown id.
  EXPECT_EQ(cancel(app, "u"), nlohmann::json({{"cancelled", true}}));
  expectRejected(app.finish(call), 12, "The transfer was cancelled.");
  EXPECT_EQ(server.requestCount(), 0u);  // the server never got the whole body
}

TEST_F(Control, ResumeAfterAStopInTheSameHost) {
  const std::string body = bodyOf(1 << 20);
  auto file = std::make_shared<ServedFile>(body);
  // 1 MiB in pieces of 16 KiB is 64 pieces, so a cancel sent after the first 64 KiB comes long
  // before the end.
  file->behaviour.pieceSize = 16 * 1024;
  file->behaviour.pause = 10ms;
  server.route("/f", file->handler());

  const std::string first = app.start(
      "downloadFile", download("/f", {{"id", "r"}, {"resume", true}, {"progress", true}}));
  waitForProgress(app, "r", 64 * 1024);
  EXPECT_EQ(cancel(app, "r"), nlohmann::json({{"cancelled", true}}));
  expectRejected(app.finish(first), 12, "The transfer was cancelled.");
  EXPECT_EQ(temporaryFiles().size(), 2u);  // the data and its record
  EXPECT_FALSE(container.exists("Documents/f.bin"));

  auto second =
      app.call("downloadFile", download("/f", {{"id", "r"}, {"resume", true}, {"progress", true}}));
  ASSERT_TRUE(second.resolved()) << second.result.dump();
  // Comparing inside EXPECT_TRUE keeps a failure from printing a megabyte of body; other tests
  // here do the same for large bodies.
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  EXPECT_TRUE(temporaryFiles().empty());
  const auto ranges = file->rangesAsked();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  ASSERT_TRUE(ranges[1].starts_with("bytes="));
  // For "bytes=65536-" the substr drops the six characters of "bytes=" and stoll stops at the
  // dash, giving 65536. The assertion before it is fatal because substr and stoll throw on an
  // empty or malformed value.
  const std::int64_t kept = std::stoll(ranges[1].substr(6));
  EXPECT_GE(kept, 64 * 1024);
  // If-Range makes the range conditional: a server whose file no longer has this validator answers
  // with the whole file, so old and new bytes are not mixed.
  EXPECT_EQ(server.requests()[1].header("If-Range"), "\"v1\"");
  // Progress counts the whole file: the resumed bytes are in it.
  ASSERT_FALSE(second.events.empty());
  // Two lower bounds apply to each event: the bytes kept from the first run, and the count of the
  // event before it. A count that began again at 0 would break the first.
  std::int64_t last = 0;
  for (const auto& event : second.events) {
    const auto bytes = event["data"].value("bytes", std::int64_t{0});
    EXPECT_GE(bytes, kept);
    EXPECT_GE(bytes, last);
    last = bytes;
    EXPECT_EQ(event["data"].value("contentLength", std::int64_t{0}),
              static_cast<std::int64_t>(body.size()));
  }
  EXPECT_EQ(last, static_cast<std::int64_t>(body.size()));
}

TEST_F(Control, ResumeAcrossARestartOfTheHost) {
  const std::string body = bodyOf(300 * 1024);
  auto file = std::make_shared<ServedFile>(body);
  // The first answer breaks off after 100 KiB, which is 102400 bytes; the second host must
  // therefore ask for "bytes=102400-".
  file->behaviour.dropAfterBytes = 100 * 1024;
  server.route("/f", file->handler());

  auto cut = app.call("downloadFile", download("/f", {{"resume", true}}));
  expectRejected(cut, 11, "The operation failed with an error.");
  // The first host is closed before another one starts on the same container, so the resume can
  // rest only on the files left on disk.
  app.closeAndDrain();

  TransferApp restarted(container);
  auto resumed = restarted.call("downloadFile", download("/f", {{"resume", true}}));
  ASSERT_TRUE(resumed.resolved()) << resumed.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  EXPECT_EQ(file->rangesAsked(), (std::vector<std::string>{"", "bytes=102400-"}));
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(Control, AnswersToARangeRequest) {
  const std::string body = bodyOf(200 * 1024);
  struct Case {
    const char* name;
    std::string kept;
    std::function<void(ServedFile&)> serve;
    std::string expectedRange;
  };
  // The expected range follows from the length of what is kept: 5000 bytes give "bytes=5000-". In
  // the 416 case all 204800 bytes are there, so the range starts just past the last byte and
  // cannot be satisfied, which here means that the file is complete.
  const std::vector<Case> cases{
      {"206 appends", body.substr(0, 5000), [](ServedFile&) {}, "bytes=5000-"},
      {"200 starts over", body.substr(0, 5000),
       [](ServedFile& f) { f.behaviour.honourRanges = false; }, "bytes=5000-"},
      {"416: what is kept is the whole file", body, [](ServedFile&) {},
       "bytes=" + std::to_string(body.size()) + "-"},
      {"changed validator starts over", body.substr(0, 5000),
       [](ServedFile& f) { f.setValidator("\"v2\""); }, "bytes=5000-"},
      {"Last-Modified as the validator", body.substr(0, 7000),
       [](ServedFile& f) {
         f.setValidator("Wed, 21 Oct 2015 07:28:00 GMT");
         f.behaviour.lastModifiedOnly = true;
       },
       "bytes=7000-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<ServedFile>(body);
    c.serve(*file);
    // c refers to an element of the vector, so the pointer difference is its index: "/0", "/1" and
    // so on. Looping over copies would break this. Each case gets a route of its own, and with it
    // a fresh ServedFile.
    const std::string route = std::string("/") + std::to_string(&c - cases.data());
    server.route(route, file->handler());
    // This is the validator an earlier run would have seen, not the one served now. In the changed
    // validator case the record says "v1" while the file has "v2", so the kept 5000 bytes must not
    // be used.
    const std::string validator =
        file->behaviour.lastModifiedOnly ? "Wed, 21 Oct 2015 07:28:00 GMT" : "\"v1\"";
    keepPartial(route, c.kept, validator);
    auto outcome =
        app.call("downloadFile", download(route, {{"resume", true}, {"progress", true}}));
    ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
    EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
    // Exactly one request in each case: starting over uses the full answer to the range request
    // and does not ask again, and a 416 needs no second request either.
    EXPECT_EQ(file->rangesAsked(), (std::vector<std::string>{c.expectedRange}));
    ASSERT_FALSE(outcome.events.empty());
    // The last count is the whole size however the bytes came together, even in the 416 case,
    // where everything was on disk before the request.
    EXPECT_EQ(outcome.events.back()["data"].value("bytes", std::int64_t{0}),
              static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(temporaryFiles().empty());
  }
}

TEST_F(Control, PartialDataThatDoesNotReadBackIsDroppedNotUsed) {
  auto file = std::make_shared<ServedFile>("fresh body");
  server.route("/f", file->handler());
  const std::string outside = container.at("Documents/outside.txt");
  // Each record has one reason to be refused. The one without a final line feed matches in
  // everything else, so it is refused only for looking cut off. The one with a path names a file
  // outside the partial data, which must not be created.
  const std::vector<std::pair<const char*, std::string>> records{
      {"garbage", "\x01\x02 not a record"},
      {"another URL", "MEVPartial 1\nurl http://127.0.0.1:1/other\ndestination " +
                          fileURL("Documents/f.bin") + "\nvalidator \"v1\"\n"},
      {"a path of its own", "MEVPartial 1\nurl " + server.url("/f") + "\ndestination file://" +
                                outside + "\nvalidator \"v1\"\npath " + outside + "\n"},
      {"no final line feed", "MEVPartial 1\nurl " + server.url("/f") + "\ndestination " +
                                 fileURL("Documents/f.bin") + "\nvalidator \"v1\""},
  };
  for (const auto& [name, record] : records) {
    SCOPED_TRACE(name);
    // The kept text is no prefix of "fresh body", so if it were used it would show in the finished
    // file.
    keepPartial("/f", "stale", "\"v1\"", record);
    auto outcome = app.call("downloadFile", download("/f", {{"resume", true}}));
    ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
    EXPECT_EQ(container.readFile("Documents/f.bin"), "fresh body");
    // An empty range as the latest entry means that the whole file was asked for, so the kept
    // bytes were given up before the request.
    EXPECT_EQ(file->rangesAsked().back(), "");
    EXPECT_TRUE(temporaryFiles().empty());
  }
  EXPECT_FALSE(container.exists("Documents/outside.txt"));
  {
    SCOPED_TRACE("data that is a link");
    container.writeFile("Documents/victim.txt", "victim");
    keepPartial("/f", "stale", "\"v1\"");
    const std::string key =
        hexDigest(platform::Digest::Algorithm::sha256, fileURL("Documents/f.bin")).substr(0, 32);
    const std::string data = container.at("tmp/MEVPartial_" + key + ".data");
    // Only the data file is replaced by a link; the record beside it stays valid, so the link is
    // the one thing that can stop the resume.
    std::filesystem::remove(data);
    std::filesystem::create_symlink(container.at("Documents/victim.txt"), data);
    auto outcome = app.call("downloadFile", download("/f", {{"resume", true}}));
    ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
    EXPECT_EQ(file->rangesAsked().back(), "");
    // Writing through the link would have changed this file, so the link must be removed itself
    // and not followed.
    EXPECT_EQ(container.readFile("Documents/victim.txt"), "victim");
    EXPECT_EQ(container.readFile("Documents/f.bin"), "fresh body");
    EXPECT_TRUE(temporaryFiles().empty());
  }
  // Without "resume", partial data of the destination is dropped.
  keepPartial("/f", "fresh", "\"v1\"");
  // The kept "fresh" is a true prefix of the body with a matching validator, so the missing option
  // is the only reason to drop it.
  ASSERT_TRUE(app.call("downloadFile", download("/f")).resolved());
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(Control, AServerWithoutAValidatorIsDownloadedButNotResumed) {
  const std::string body = bodyOf(200 * 1024);
  server.route("/f", Response::text(200, body, "application/octet-stream"));
  auto whole = app.call("downloadFile", download("/f", {{"resume", true}}));
  ASSERT_TRUE(whole.resolved()) << whole.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);

  Response cut = Response::text(200, body, "application/octet-stream");
  // 50 of the 200 KiB are sent before the close, so there are bytes that could have been kept; the
  // empty temporary directory below is a choice, not a lack of data.
  cut.closeAfterBodyBytes = 50 * 1024;
  server.route("/cut", cut);
  expectRejected(app.call("downloadFile", download("/cut", {{"resume", true}})), 11,
                 "The operation failed with an error.");
  EXPECT_TRUE(temporaryFiles().empty());  // bytes without a validator cannot be trusted later
}

TEST_F(Control, RetriesCountedAtTheServerWithTheirWaits) {
  struct Case {
    const char* name;
    int failFirst;
    int status;
    std::optional<std::string> retryAfter;
    JsObject retry;
    // The first attempt counts too: with a retry count of 2 and a server that fails 5 times, 3
    // requests arrive and the call is rejected.
    std::size_t requests;
    bool resolved;
    // The least wait before the second request. A Retry-After of 1 second is checked as 950 ms to
    // leave some slack, and the 3600 seconds are cut to a maxDelay of 50 ms, without which the
    // case would wait an hour.
    std::chrono::milliseconds shortestGap;
  };
  const std::vector<Case> cases{
      {"503 twice, waits doubling", 2, 503, std::nullopt, JsObject{{"count", 3}, {"delay", 100}}, 3,
       true, 100ms},
      {"Retry-After in seconds", 1, 429, "1", JsObject{{"count", 1}, {"delay", 10}}, 2, true,
       950ms},
      {"Retry-After capped by maxDelay", 1, 503, "3600",
       JsObject{{"count", 1}, {"delay", 10}, {"maxDelay", 50}}, 2, true, 50ms},
      {"attempts used up", 5, 502, std::nullopt, JsObject{{"count", 2}, {"delay", 10}}, 3, false,
       10ms},
      {"404 is not retried", 5, 404, std::nullopt, JsObject{{"count", 3}, {"delay", 10}}, 1, false,
       0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<ServedFile>("the body");
    file->behaviour.failFirst = c.failFirst;
    file->behaviour.failStatus = c.status;
    file->behaviour.retryAfter = c.retryAfter;
    const std::string route = std::string("/") + std::to_string(&c - cases.data());
    server.route(route, file->handler());
    auto outcome = app.call("downloadFile", download(route, {{"retry", c.retry}}));
    EXPECT_EQ(outcome.resolved(), c.resolved) << outcome.result.dump();
    if (!c.resolved) {
      // The caller gets the HTTP status of the failure, for the 404 as for the used-up 502, and
      // can tell the two apart.
      EXPECT_EQ(outcome.data()["data"].value("httpStatus", 0), c.status);  // the last failure
    }
    const auto arrivals = file->arrivals();
    ASSERT_EQ(arrivals.size(), c.requests);
    // The gaps are measured at the server and have only lower bounds, so a slow machine cannot
    // fail them. In the first case they must be at least 100 and 200 ms. With a Retry-After the
    // factor stays 1, and a single arrival, as for the 404, leaves nothing to compare.
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      // Waits double: the i-th is at least the first wait times 2^(i-1).
      EXPECT_GE(arrivals[i] - arrivals[i - 1], c.shortestGap * (c.retryAfter ? 1 : 1 << (i - 1)))
          << "before attempt " << i + 1;
    }
  }
}

TEST_F(Control, RetriedDownloadResumesAndItsProgressNeverGoesBack) {
  const std::string body = bodyOf(400 * 1024);
  auto file = std::make_shared<ServedFile>(body);
  file->behaviour.dropAfterBytes = 150 * 1024;
  file->behaviour.pieceSize = 16 * 1024;
  file->behaviour.pause = 5ms;
  server.route("/f", file->handler());
  auto outcome =
      app.call("downloadFile", download("/f", {{"resume", true},
                                               {"progress", true},
                                               {"retry", JsObject{{"count", 2}, {"delay", 10}}}}));
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  // 150 KiB is 153600 bytes. The retry within one call continues from there as a new call with
  // "resume" would, and its answer brings the remaining 250 KiB.
  EXPECT_EQ(file->rangesAsked(), (std::vector<std::string>{"", "bytes=153600-"}));
  std::int64_t last = 0;
  for (const auto& event : outcome.events) {
    // The events of both attempts are in one list, so a retry that counted from 0 again would fail
    // here.
    EXPECT_GE(event["data"].value("bytes", std::int64_t{0}), last);
    last = event["data"].value("bytes", std::int64_t{0});
  }
  EXPECT_EQ(last, static_cast<std::int64_t>(body.size()));
}

TEST_F(Control, RetriedUploadSendsTheWholeBodyAgain) {
  container.writeFile("Documents/up.txt", "upload me");
  int answered = 0;
  std::mutex mutex;
  server.route("/up", [&](const HttpTestServer::Request&) {
    std::lock_guard lock(mutex);
    // The post-increment answers 503 to the first request and 201 to later ones; the lock keeps
    // the counter right should requests be handled on different threads.
    return Response::text(answered++ == 0 ? 503 : 201, "done");
  });
  auto outcome = app.call("uploadFile", {{"url", server.url("/up")},
                                         {"path", fileURL("Documents/up.txt")},
                                         {"retry", JsObject{{"count", 1}, {"delay", 10}}}});
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_EQ(outcome.data().value("responseCode", ""), "201");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Equal bodies show that the retry read the file again from its first byte. The text is searched
  // for instead of compared, so the body may hold more than the file's own bytes.
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_NE(requests[1].body.find("upload me"), std::string::npos);
}

TEST_F(Control, Checksums) {
  const std::string body = bodyOf(300 * 1024);
  server.route("/f", Response::text(200, body, "application/octet-stream"));
  std::string upper = hexDigest(platform::Digest::Algorithm::sha256, body);
  // An upper-case digest has to match too, although an upper-case algorithm name is refused. The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto match =
      app.call("downloadFile",
               download("/f", {{"checksum", JsObject{{"algorithm", "sha256"}, {"value", upper}}}}));
  ASSERT_TRUE(match.resolved()) << match.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);

  // The matching download has just replaced the destination, so it is set back to "old" to show
  // that a mismatch leaves it alone.
  container.writeFile("Documents/f.bin", "old");
  // 32 hex digits have the right shape for MD5, so the value passes the option check and fails
  // only once the body has arrived.
  const std::string wrong(32, '0');
  auto mismatch =
      app.call("downloadFile",
               download("/f", {{"checksum", JsObject{{"algorithm", "md5"}, {"value", wrong}}}}));
  expectRejected(mismatch, 13, "The downloaded file does not match its checksum.");
  EXPECT_EQ(mismatch.data()["data"].value("expected", ""), wrong);
  EXPECT_EQ(mismatch.data()["data"].value("actual", ""),
            hexDigest(platform::Digest::Algorithm::md5, body));
  EXPECT_EQ(container.readFile("Documents/f.bin"), "old");
  EXPECT_TRUE(temporaryFiles().empty());

  // A resumed download's digest covers the bytes kept before it, read once at resume.
  auto file = std::make_shared<ServedFile>(body);
  server.route("/r", file->handler());
  // The first 1000 bytes are already on disk and only the rest is sent. A digest over the received
  // part alone would not match the one of the whole body, and the call would be rejected.
  keepPartial("/r", body.substr(0, 1000), "\"v1\"");
  auto resumed = app.call(
      "downloadFile",
      download("/r", {{"resume", true},
                      {"checksum", JsObject{{"algorithm", "sha512"},
                                            {"value", hexDigest(platform::Digest::Algorithm::sha512,
                                                                body)}}}}));
  ASSERT_TRUE(resumed.resolved()) << resumed.result.dump();
  EXPECT_EQ(file->rangesAsked(), (std::vector<std::string>{"bytes=1000-"}));
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
}

TEST_F(Control, SpeedLimitIsObserved) {
  // 2 MiB at 512 KiB/s takes about 4 s; the bound leaves room for libcurl's bursts.
  server.route("/f", Response::text(200, bodyOf(2 << 20), "application/octet-stream"));
  auto outcome = app.call("downloadFile", download("/f", {{"maxBytesPerSecond", 512 * 1024}}));
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  // Only a lower bound is checked; the 1.5 s between it and the expected 4 s are the allowance for
  // bursts.
  EXPECT_GE(outcome.settled - outcome.sent, 2500ms);
}

TEST_F(Control, DrippingServerEndedByTheStallGuard) {
  auto drip = std::make_shared<ServedFile>(bodyOf(100 * 1024));
  // 16 bytes each 200 ms are 80 bytes a second, far below the 1024 asked for. Unguarded, the 6400
  // pieces would take over 20 minutes, though the connection is never quite idle.
  drip->behaviour.pieceSize = 16;
  drip->behaviour.pause = 200ms;
  server.route("/f", drip->handler());
  auto outcome =
      app.call("downloadFile",
               download("/f", {{"stall", JsObject{{"bytesPerSecond", 1024}, {"seconds", 1}}}}));
  // A stall is reported as a failed connection with code 8, unlike a connection cut in the middle
  // of the body, which gives 11.
  expectRejected(outcome, 8, "Failed to connect to server.");
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(Control, EndOfInputDoesNotCancel) {
  auto file = std::make_shared<ServedFile>(bodyOf(128 * 1024));
  file->behaviour.pieceSize = 16 * 1024;
  file->behaviour.pause = 20ms;
  server.route("/f", file->handler());
  const std::string call = app.start("downloadFile", download("/f", {{"id", "k"}}));
  // The request has arrived before the input is closed, so the close falls into a running
  // transfer: 8 pieces with pauses of 20 ms are still being sent.
  ASSERT_TRUE(server.waitForRequests(1));
  bool resolved = false;
  for (const auto& message : app.closeAndDrain()) {
    // A result without "success" counts as a failure, and if no result comes for the call,
    // resolved simply stays false.
    if (message.value("callbackId", "") == call) resolved = message.value("success", false);
  }
  EXPECT_TRUE(resolved);
  EXPECT_TRUE(container.readFile("Documents/f.bin") == bodyOf(128 * 1024));
}

}  // namespace
}  // namespace mev::testing
