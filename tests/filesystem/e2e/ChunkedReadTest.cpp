/*
 * Runs chunked reads against the app on files in a container and checks the whole sequence of
 * results one call delivers. A stream that succeeds is a run of results with keepAlive set, then
 * one more with keepAlive off and empty data, so expected counts are the chunks plus one. For
 * base64 the chunk size is raised to a higher multiple of three, which lets the encoded pieces be
 * joined; text sizes are used as given. A failure during the stream takes the place of the end
 * marker.
 */
#include <gtest/gtest.h>

#include "AppFixture.h"

namespace mev::testing {
namespace {

using ChunkedRead = AppFixture;

TEST_F(ChunkedRead, ChunksThenTheEndMarker) {
  container.writeFile("Documents/ten.txt", "0123456789");
  container.writeFile("Documents/empty.txt", "");
  struct Case {
    const char* name;
    JsObject options;
    // The data chunks alone: the end marker is not listed, so an empty list means the marker is
    // the only result.
    std::vector<std::string> chunks;
  };
  // The base64 sizes follow n + 3 - n % 3: 4 gives 6, 0 gives 3, and 3 gives 6, as an exact
  // multiple still moves up. Size 6 splits the ten bytes into 012345 and 6789. Offset 2 with
  // length 5 covers 23456, so size 4 yields 2345 and then 6.
  const std::vector<Case> cases{
      {"base64, size 4 becomes 6",
       {{"path", "ten.txt"}, {"chunkSize", 4}},
       {"MDEyMzQ1", "Njc4OQ=="}},
      {"utf8, size 4",
       {{"path", "ten.txt"}, {"chunkSize", 4}, {"encoding", "utf8"}},
       {"0123", "4567", "89"}},
      {"empty file", {{"path", "empty.txt"}, {"chunkSize", 4}}, {}},
      {"size 0 as text", {{"path", "ten.txt"}, {"chunkSize", 0}, {"encoding", "utf8"}}, {}},
      {"size 0 as base64 becomes 3",
       {{"path", "ten.txt"}, {"chunkSize", 0}},
       {"MDEy", "MzQ1", "Njc4", "OQ=="}},
      {"size 3 as base64 becomes 6",
       {{"path", "ten.txt"}, {"chunkSize", 3}},
       {"MDEyMzQ1", "Njc4OQ=="}},
      {"offset 2 length 5",
       {{"path", "ten.txt"}, {"chunkSize", 4}, {"encoding", "utf8"}, {"offset", 2}, {"length", 5}},
       {"2345", "6"}},
      {"offset past the end", {{"path", "ten.txt"}, {"chunkSize", 4}, {"offset", 99}}, {}},
      {"length 0 reads to the end",
       {{"path", "ten.txt"}, {"chunkSize", 8}, {"encoding", "ascii"}, {"length", 0}},
       {"01234567", "89"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject options = c.options;
    options["directory"] = "DOCUMENTS";
    auto results = app.call("readFileInChunks", options);
    // Stops the test on a wrong count, because the loop indexes results by chunk and back() needs
    // at least one element.
    ASSERT_EQ(results.size(), c.chunks.size() + 1);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(results[i].success);
      EXPECT_TRUE(results[i].keepAlive);
      EXPECT_EQ(results[i].data, (JsObject{{"data", c.chunks[i]}}));
    }
    EXPECT_TRUE(results.back().success);
    EXPECT_FALSE(results.back().keepAlive);
    EXPECT_EQ(results.back().data, (JsObject{{"data", ""}}));
  }
}

TEST_F(ChunkedRead, Base64ChunksJoinIntoTheWholeFile) {
  std::string bytes;
  // 7 and 256 share no factor, so any 256 steps in a row produce every byte value, including zero
  // and bytes that are not valid text.
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  container.writeFile("Documents/bin", bytes);
  auto whole = app.call("readFile", {{"path", "bin"}, {"directory", "DOCUMENTS"}});
  ASSERT_EQ(whole.size(), 1u);
  auto chunks = app.call("readFileInChunks",
                         {{"path", "bin"}, {"directory", "DOCUMENTS"}, {"chunkSize", 1000}});
  ASSERT_EQ(chunks.size(), 6u);  // 1002-byte chunks: five, then the end
  std::string joined;
  // Plain joining works because 1002 is a multiple of three: only the last piece, 5000 - 4 * 1002
  // = 992 bytes, needs padding. The end marker adds an empty string.
  for (const auto& r : chunks) joined += *r.data->at("data").asString();
  EXPECT_EQ(joined, *whole[0].data->at("data").asString());
}

TEST_F(ChunkedRead, FailuresBeforeAndDuringTheStream) {
  // "abcdxé" in 3-byte text chunks: the second chunk ends inside "é".
  container.writeFile("Documents/s.txt", "abcdx\xC3\xA9");
  auto split = app.call(
      "readFileInChunks",
      {{"path", "s.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 3}, {"encoding", "utf8"}});
  // The one good chunk and the failure; no end marker follows a failure.
  ASSERT_EQ(split.size(), 2u);
  EXPECT_TRUE(split[0].success);
  EXPECT_EQ(split[0].data, (JsObject{{"data", "abc"}}));
  EXPECT_FALSE(split[1].success);
  EXPECT_TRUE(split[1].keepAlive);  // left as the chunks set it
  EXPECT_EQ(split[1].code, "ZT-PLUG-FILE-0013");
  EXPECT_EQ(split[1].message,
            "'readFileInChunks' failed with: Can't encode data using encoding .utf8.");

  container.writeFile("Documents/e.txt", "ab\xC3\xA9");
  auto twoChunks = app.call(
      "readFileInChunks",
      {{"path", "e.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 2}, {"encoding", "utf8"}});
  ASSERT_EQ(twoChunks.size(), 3u);  // "ab", "é", end: the boundary falls between characters
  EXPECT_EQ(twoChunks[1].data, (JsObject{{"data", "\xC3\xA9"}}));

  expectRejected(app.call("readFileInChunks",
                          {{"path", "none.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 4}}),
                 8,
                 "'readFileInChunks' failed because file at '" + urlOf("Documents/none.txt") +
                     "' does not exist.");
  expectRejected(app.call("readFileInChunks", {{"directory", "DOCUMENTS"}}), 5,
                 "The 'readFileInChunks' input parameters aren't valid.");
  container.makeDirectory("Documents/dir");
  expectRejectedWithPrefix(
      app.call("readFileInChunks", {{"path", "dir"}, {"directory", "DOCUMENTS"}, {"chunkSize", 4}}),
      13, "'readFileInChunks' failed with: ");
}

}  // namespace
}  // namespace mev::testing
