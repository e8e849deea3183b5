/*
 * Drives readFile and readFileInChunks through the loaded plug-in with offsets, lengths and chunk
 * sizes at the limits of a signed 64-bit integer. A ten-byte file serves throughout, so each
 * expected result can be counted off by hand.
 */
#include <gtest/gtest.h>

#include <limits>

#include "PluginFixture.h"

namespace mev::testing {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

using RangeExtremes = PluginFixture;

// Offsets and lengths go to the service unvalidated; extreme values must read sensibly, never
// crash or try to allocate the asked length.
TEST_F(RangeExtremes, ReadFileWithExtremeOffsetsAndLengths) {
  container.writeFile("Documents/ten.txt", "0123456789");
  struct Case {
    const char* name;
    std::optional<std::int64_t> offset, length;
    std::string data;
  };
  // A negative offset counts as 0 and does not shorten the length: -5 with 3 gives "012". A
  // negative length reads to the end, and an offset past the end succeeds with empty data. Offset
  // 4 with length kMax shows that the end cannot be found by a plain sum, which would overflow.
  const std::vector<Case> cases{
      {"huge length", 0, kMax, "0123456789"},
      {"huge length after offset", 4, kMax, "456789"},
      {"most negative length", 2, kMin, "23456789"},
      {"negative offset", -5, 3, "012"},
      {"most negative offset", kMin, std::nullopt, "0123456789"},
      {"huge offset", kMax, std::nullopt, ""},
      {"huge offset and length", kMax, kMax, ""},
      {"offset past the end", 11, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject options{{"path", "ten.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}};
    if (c.offset) options["offset"] = *c.offset;
    if (c.length) options["length"] = *c.length;
    auto result = call("readFile", options);
    ASSERT_TRUE(result->only().resolved) << result->only().message;
    EXPECT_EQ(result->dataText(), c.data);
  }
}

TEST_F(RangeExtremes, ChunkedReadWithExtremeSizesOffsetsAndLengths) {
  container.writeFile("Documents/ten.txt", "0123456789");
  struct Case {
    const char* name;
    std::optional<std::string> encoding;
    std::int64_t chunkSize;
    std::optional<std::int64_t> offset, length;
    std::vector<std::string> chunks;
  };
  // Text chunk sizes are used as given: 4 splits ten bytes into 4, 4 and 2. Base64 sizes are
  // aligned first, so kMax - 3 becomes kMax - 1 and the file arrives in one chunk. A chunk size
  // that is still negative delivers no chunks, yet the call succeeds.
  const std::vector<Case> cases{
      {"huge text chunk", "utf8", kMax, std::nullopt, std::nullopt, {"0123456789"}},
      {"huge text chunk with huge length", "utf8", kMax, 0, kMax, {"0123456789"}},
      {"most negative text chunk", "utf8", kMin, std::nullopt, std::nullopt, {}},
      {"most negative base64 chunk", std::nullopt, kMin, std::nullopt, std::nullopt, {}},
      {"largest base64 chunk",
       std::nullopt,
       kMax - 3,
       std::nullopt,
       std::nullopt,
       {"MDEyMzQ1Njc4OQ=="}},
      {"huge offset", "utf8", 4, kMax, std::nullopt, {}},
      {"most negative offset and length", "utf8", 4, kMin, kMin, {"0123", "4567", "89"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject options{{"path", "ten.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", c.chunkSize}};
    if (c.encoding) options["encoding"] = *c.encoding;
    if (c.offset) options["offset"] = *c.offset;
    if (c.length) options["length"] = *c.length;
    auto result = call("readFileInChunks", options);
    // One settlement per chunk plus a closing one with empty data. ASSERT guards the indexing
    // below.
    ASSERT_EQ(result->settlements.size(), c.chunks.size() + 1);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(result->dataText(i), c.chunks[i]);
    EXPECT_TRUE(result->settlements.back().resolved) << result->settlements.back().message;
    EXPECT_EQ(result->dataText(c.chunks.size()), "");
  }
}

TEST_F(RangeExtremes, Base64ChunkSizesThatWouldOverflowAreInvalidInput) {
  container.writeFile("Documents/ten.txt", "0123456789");
  // The three sizes just above the largest accepted one. The whole call is rejected with a single
  // settlement before any chunk is delivered.
  for (std::int64_t size : {kMax - 2, kMax - 1, kMax}) {
    SCOPED_TRACE(size);
    auto result = call("readFileInChunks",
                       {{"path", "ten.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", size}});
    expectRejected(*result, 5, "The 'readFileInChunks' input parameters aren't valid.");
  }
}

}  // namespace
}  // namespace mev::testing
