// Downloads in several ranges at once, through the real mev-app against a server on 127.0.0.1:
// the option, the ranges seen at the server, a slow range split, a failing range asked again
// alone, servers that get one stream, and done ranges kept across a stop.
#include <algorithm>
#include <memory>
#include <set>

#include "EndToEndFixture.h"
#include "ServedFile.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRDoneRanges.h"
#include "mev/platform/foundation/Digest.h"

namespace mev::testing {
namespace {

using Response = HttpTestServer::Response;
using namespace std::chrono_literals;

// Both ends are inclusive, as in the header, so the length is last - first + 1. MEVFLTRDoneRanges
// below counts differently: its end is the first byte no longer covered.
struct AskedRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// "bytes=N-M" as asked.
std::optional<AskedRange> closedRangeAsked(const std::string& range) {
  if (!range.starts_with("bytes=")) return std::nullopt;
  const auto dash = range.find('-');
  // An open range such as "bytes=1000-" ends at the dash and has no last byte, so it does not
  // count as closed.
  if (dash == std::string::npos || dash + 1 == range.size()) return std::nullopt;
  // Six is the length of "bytes="; for "bytes=5-9" the dash is at 7, which leaves "5" and "9".
  return AskedRange{std::stoll(range.substr(6, dash - 6)), std::stoll(range.substr(dash + 1))};
}

class Segments : public EndToEndFixture {
 protected:
  /// A file at "/f" that allows ranges; `shape` sets the rest of its behaviour before it serves.
  std::shared_ptr<ServedFile> serve(const std::string& body,
                                    const std::function<void(ServedFile::Behaviour&)>& shape = {}) {
    auto file = std::make_shared<ServedFile>(body);
    // Without this header the app keeps to one stream, and the tests here would have no ranges to
    // look at.
    file->behaviour.acceptRanges = true;
    if (shape) shape(file->behaviour);
    server.route("/f", file->handler());
    return file;
  }
  /// The ranges asked after the first, plain request.
  static std::vector<AskedRange> rangesOf(const std::vector<std::string>& ranges) {
    // Plain requests are listed as empty strings and drop out here, so index 0 is the first range
    // asked and not the first request.
    std::vector<AskedRange> found;
    for (const auto& range : ranges) {
      if (auto parsed = closedRangeAsked(range)) found.push_back(*parsed);
    }
    return found;
  }
};

// Text, booleans and fractions are refused rather than converted: "4" is not 4, and 2.5 is not
// rounded. The file is a single byte, so the 16 at the end also shows that more segments than
// bytes do no harm.
TEST_F(Segments, OutOfRangeValuesAreRefusedBeforeAnyRequest) {
  serve("x");
  const std::string message = "The option 'segments' must be an integer from 1 to 16.";
  const std::vector<std::pair<const char*, JsValue>> cases{{"zero", 0},      {"seventeen", 17},
                                                           {"negative", -2}, {"fraction", 2.5},
                                                           {"text", "4"},    {"boolean", true}};
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    expectRejected(app.call("downloadFile", download("/f", {{"segments", value}})), 4, message);
  }
  EXPECT_EQ(server.requestCount(), 0u);
  // 1 and 16 are in range; null counts as absent.
  for (const JsValue& value : {JsValue(1), JsValue(16), JsValue(nullptr)}) {
    EXPECT_TRUE(app.call("downloadFile", download("/f", {{"segments", value}})).resolved());
  }
}

TEST_F(Segments, SeveralRangesAtOnceMakeTheSameFile) {
  const std::string body = bodyOf(512 * 1024);
  auto file = serve(body, [](ServedFile::Behaviour& behaviour) {
    // 32 pieces with 5 ms pauses stretch a single stream to about 160 ms, which leaves time for
    // the other ranges to start beside it.
    behaviour.pieceSize = 16 * 1024;
    behaviour.pause = 5ms;
  });
  container.writeFile("Documents/f.bin", "old");
  const std::string digest = hexDigest(platform::Digest::Algorithm::sha256, body);
  auto outcome = app.call(
      "downloadFile",
      download("/f", {{"segments", 4},
                      {"progress", true},
                      {"checksum", JsObject{{"algorithm", "sha256"}, {"value", digest}}}}));
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  EXPECT_TRUE(temporaryFiles().empty());

  const auto requests = server.requests();
  // One plain request and three ranges are the least for four segments. There may be more, because
  // a range can be split when another ends.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  std::set<std::uint64_t> connections;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(closedRangeAsked(requests[i].header("Range").value_or(""))) << i;
    // If-Range makes the server send a range only while the file is still the one the first answer
    // named, so pieces of two versions cannot be mixed.
    EXPECT_EQ(requests[i].header("If-Range"), "\"v1\"");
  }
  for (const auto& request : requests) connections.insert(request.connection);
  // Requests that run at the same time need connections of their own, so four connections speak
  // for four streams rather than one used in turn.
  EXPECT_GE(connections.size(), 4u);

  std::int64_t last = 0;
  for (const auto& event : outcome.events) {
    const auto bytes = event["data"].value("bytes", std::int64_t{0});
    // Progress adds up all streams and must not step back when one of them ends or is split. An
    // event without "bytes" counts as 0 and would fail here once others have come.
    EXPECT_GE(bytes, last);
    last = bytes;
  }
  EXPECT_EQ(last, static_cast<std::int64_t>(body.size()));
}

TEST_F(Segments, TheSlowRangeIsSplitWhenAnotherEnds) {
  const std::string body = bodyOf(512 * 1024);
  // The first answer crawls; the range asked beside it comes at once.
  auto file = serve(body, [](ServedFile::Behaviour& behaviour) {
    behaviour.adjust = [](const std::string& range, Response& response) {
      // Ranges are answered at full speed; the plain answer alone is slowed, to 32 pieces with 20
      // ms pauses, about 640 ms.
      if (!range.empty()) return;
      response.pieceSize = 16 * 1024;
      response.pause = 20ms;
    };
  });
  auto outcome = app.call("downloadFile", download("/f", {{"segments", 2}}));
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  const auto ranges = rangesOf(file->rangesAsked());
  ASSERT_GE(ranges.size(), 2u);
  // The second half of what the first stream had left, then a part of what it still had.
  const std::int64_t half = ranges[0].first;
  EXPECT_GT(half, 0);
  EXPECT_EQ(ranges[0].last, 512 * 1024 - 1);
  // A later range that lies wholly before that point can come only from the share of the slow
  // first stream, which proves the split.
  EXPECT_TRUE(std::any_of(ranges.begin() + 1, ranges.end(), [&](const AskedRange& range) {
    return range.first > 0 && range.last < half;
  }));
}

// The first range asked beside the first stream is cut after 10000 bytes, once.
std::function<void(const std::string&, Response&)> cutTheFirstRange() {
  // Copies of a std::function copy what they capture, so the memory of the cut range is shared
  // through a pointer. While the string is empty, no range has been cut yet.
  auto cut = std::make_shared<std::string>();
  return [cut](const std::string& range, Response& response) {
    if (range.empty()) {
      // The slow first stream is still running when the cut range is asked again.
      response.pieceSize = 16 * 1024;
      response.pause = 10ms;
    } else if (cut->empty()) {
      *cut = range;
      response.closeAfterBodyBytes = 10000;
    }
  };
}

TEST_F(Segments, AFailingRangeIsAskedAgainAloneForItsMissingBytes) {
  const std::string body = bodyOf(512 * 1024);
  auto file =
      serve(body, [](ServedFile::Behaviour& behaviour) { behaviour.adjust = cutTheFirstRange(); });
  auto outcome =
      app.call("downloadFile",
               download("/f", {{"segments", 2}, {"retry", JsObject{{"count", 2}, {"delay", 10}}}}));
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  const auto all = file->rangesAsked();
  // One plain request in all: the failure of a range must not restart the first stream.
  EXPECT_EQ(std::count(all.begin(), all.end(), ""), 1);
  const auto ranges = rangesOf(all);
  ASSERT_GE(ranges.size(), 2u);
  const AskedRange cut = ranges[0];
  // Asked again from its first missing byte, and none of its bytes a second time.
  EXPECT_EQ(ranges[1].first, cut.first + 10000);
  EXPECT_EQ(ranges[1].last, cut.last);
  // Two ranges overlap when each starts before the other ends. The 10000 bytes that arrived are
  // cut.first to cut.first + 9999, so a range may start at cut.first + 10000 but must not reach
  // into them. Index 0 is the cut range itself and is left out.
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    EXPECT_FALSE(ranges[i].first < cut.first + 10000 && ranges[i].last >= cut.first) << i;
  }

  // Without retries the cut fails the download, and nothing is left behind.
  serve(body, [](ServedFile::Behaviour& behaviour) { behaviour.adjust = cutTheFirstRange(); });
  // The old content makes it visible if the failed download had put anything into place.
  container.writeFile("Documents/f.bin", "old");
  auto failed = app.call("downloadFile", download("/f", {{"segments", 2}}));
  ASSERT_FALSE(failed.resolved());
  EXPECT_EQ(container.readFile("Documents/f.bin"), "old");
  EXPECT_TRUE(temporaryFiles().empty());
}

// The first route does not announce ranges. The second does, but is given no ETag here that
// If-Range could name, so pieces could not be tied to one version of the file. Eight segments must
// then still make a single plain request.
TEST_F(Segments, AServerThatCannotAnswerRangesGetsOneStream) {
  const std::string body = bodyOf(256 * 1024);
  auto noAcceptRanges = std::make_shared<ServedFile>(body);
  server.route("/plain", noAcceptRanges->handler());
  server.route(
      "/novalidator",
      Response::text(200, body, "application/octet-stream").header("Accept-Ranges", "bytes"));
  for (const char* route : {"/plain", "/novalidator"}) {
    SCOPED_TRACE(route);
    const std::size_t before = server.requestCount();
    auto outcome = app.call("downloadFile", download(route, {{"segments", 8}}));
    ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
    EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
    EXPECT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(server.requests().back().header("Range"), std::nullopt);
  }
}

TEST_F(Segments, ARangeAnsweredWithTheWholeFileStartsTheDownloadOver) {
  const std::string body = bodyOf(256 * 1024);
  // The file changed under the first range asked: If-Range no longer holds, 200 with all of it.
  auto answered = std::make_shared<bool>(false);
  auto file = serve(body, [&](ServedFile::Behaviour& behaviour) {
    behaviour.adjust = [answered, body](const std::string& range, Response& response) {
      if (range.empty()) {
        response.pieceSize = 16 * 1024;
        response.pause = 5ms;
        return;
      }
      // The exchange sets the flag and returns its old value, so the first range gets the whole
      // file and later ones get their normal answers.
      if (std::exchange(*answered, true)) return;
      response.status = 200;
      response.body = body;
      // A 200 carries the complete file, so the Content-Range prepared for the 206 has to go.
      std::erase_if(response.headers,
                    [](const auto& field) { return field.first == "Content-Range"; });
    };
  });
  auto outcome = app.call("downloadFile", download("/f", {{"segments", 4}}));
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  const auto ranges = file->rangesAsked();
  // The first plain request, and the one that starts the download over.
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ""), 2);
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(Segments, DoneRangesAreKeptAcrossAStopAndOnlyTheRestIsAsked) {
  const std::string body = bodyOf(1 << 20);
  auto file = serve(body, [](ServedFile::Behaviour& behaviour) {
    // 64 pieces with 10 ms pauses take about 160 ms even when spread over four streams, so the
    // cancel comes while bytes are still on their way.
    behaviour.pieceSize = 16 * 1024;
    behaviour.pause = 10ms;
  });
  const JsObject options{{"id", "s"}, {"resume", true}, {"segments", 4}, {"progress", true}};
  const std::string first = app.start("downloadFile", download("/f", options));
  // Once 256 KiB have been reported, there is something worth keeping, and the bound at the end
  // can count on it.
  auto event = app.waitFor([](const nlohmann::json& m) {
    return m.value("type", "") == "event" &&
           m["data"].value("bytes", std::int64_t{0}) >= 256 * 1024;
  });
  ASSERT_TRUE(event);
  EXPECT_EQ(app.call("cancel", {{"id", "s"}}).data(), nlohmann::json({{"cancelled", true}}));
  expectRejected(app.finish(first), 12, "The transfer was cancelled.");
  EXPECT_EQ(temporaryFiles().size(), 2u);  // the file and its ranges
  EXPECT_FALSE(container.exists("Documents/f.bin"));

  // The list goes on from the first run; from this index on it holds the requests of the second.
  const std::size_t before = file->rangesAsked().size();
  auto second = app.call("downloadFile", download("/f", options));
  ASSERT_TRUE(second.resolved()) << second.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  EXPECT_TRUE(temporaryFiles().empty());
  const auto all = file->rangesAsked();
  std::int64_t askedAgain = 0;
  for (std::size_t i = before; i < all.size(); ++i) {
    auto range = closedRangeAsked(all[i]);
    // A plain request would not parse here, so this also shows that the second run does not fetch
    // the whole file again.
    ASSERT_TRUE(range) << all[i];
    askedAgain += range->last - range->first + 1;
  }
  // At least 262144 bytes were done before the cancel, which leaves at most 1048576 - 262144 =
  // 786432 to ask for.
  EXPECT_LE(askedAgain, static_cast<std::int64_t>(body.size()) - 256 * 1024);
}

// Ranges include their start but not their end, so 0-300 and 300-400 touch and merge into 0-400.
// The range 950-2000 is clipped to 950-1000, which 600-1000 already covers, so the sum is 400 +
// 400 = 800 and 400-600 is missing.
TEST(DoneRanges, MergeReadBackAndRefuseWhatTheyDoNotWrite) {
  MEVFLTRDoneRanges done(1000, "\"v1\"");
  done.add(600, 1000);
  done.add(0, 300);
  done.add(300, 400);
  done.add(950, 2000);  // clipped to the file
  EXPECT_EQ(done.ranges(), (std::vector<MEVFLTRDoneRanges::Range>{{0, 400}, {600, 1000}}));
  EXPECT_EQ(done.missing(), (std::vector<MEVFLTRDoneRanges::Range>{{400, 600}}));
  EXPECT_EQ(done.bytes(), 800);
  EXPECT_EQ(MEVFLTRDoneRanges::parse(done.text()), done);
  // In order: ranges that overlap, an end past the total, an empty range, a total that is no
  // number, an empty validator, and a text without its last newline, as a write cut short would
  // leave it.
  for (const char* text :
       {"total 1000\nvalidator v\ndone 0-400 300-500\n", "total 1000\nvalidator v\ndone 0-1001\n",
        "total 1000\nvalidator v\ndone 5-5\n", "total x\nvalidator v\ndone\n",
        "total 10\nvalidator \ndone\n", "total 10\nvalidator v\ndone"}) {
    EXPECT_FALSE(MEVFLTRDoneRanges::parse(text)) << text;
  }
  // A file with no done ranges yet is valid: the line then holds the word alone.
  EXPECT_TRUE(MEVFLTRDoneRanges::parse("total 10\nvalidator v\ndone\n"));
}

}  // namespace
}  // namespace mev::testing
