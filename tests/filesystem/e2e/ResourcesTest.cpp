#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "AppFixture.h"

namespace mev::testing {
namespace {

using Resources = AppFixture;

// Chunked reads open a file handle per stream; every stream, finished or failed, gives it back.
TEST_F(Resources, TenThousandChunkedReadsLeaveNoDescriptorsOpen) {
  container.writeFile("Documents/small.txt", "0123456789abcdef");
  container.writeFile("Documents/split.txt", "abcdx\xC3\xA9");
  // One call first, so that whatever the host opens once (logs, caches) is open at the baseline.
  app.call("readFileInChunks",
           {{"path", "small.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 8}});
  const std::vector<std::string> before = app.openDescriptors();

  std::vector<JsObject> calls;
  for (int i = 0; i < 10'000; ++i) {
    switch (i % 4) {
      case 0:  // finishes
        calls.push_back({{"path", "small.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 5}});
        break;
      case 1:  // fails inside the stream
        calls.push_back({{"path", "split.txt"},
                         {"directory", "DOCUMENTS"},
                         {"chunkSize", 3},
                         {"encoding", "utf8"}});
        break;
      case 2:  // fails before the stream
        calls.push_back({{"path", "missing.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 4}});
        break;
      default:  // a range, as text
        calls.push_back({{"path", "small.txt"},
                         {"directory", "DOCUMENTS"},
                         {"chunkSize", 2},
                         {"offset", 3},
                         {"length", 7},
                         {"encoding", "ascii"}});
    }
  }
  const auto outcomes = app.callMany("readFileInChunks", calls);
  ASSERT_EQ(outcomes.size(), calls.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const bool shouldSucceed = i % 4 == 0 || i % 4 == 3;
    ASSERT_EQ(outcomes[i].success, shouldSucceed) << "call " << i << ": " << outcomes[i].message;
  }
  const std::vector<std::string> after = app.openDescriptors();
  EXPECT_LE(after.size(), before.size()) << "before:\n"
                                         << ::testing::PrintToString(before) << "\nafter:\n"
                                         << ::testing::PrintToString(after);
}

// A 1 GiB file in 1 MiB base64 chunks: memory stays bounded by a few chunks, not the file.
TEST_F(Resources, GibibyteChunkedReadStaysBelow64MiB) {
#if defined(MEV_SANITIZED)
  GTEST_SKIP() << "sanitizer shadow memory makes the peak meaningless";
#else
  if (std::getenv("MEV_SKIP_MEMORY_PEAK_TEST")) GTEST_SKIP() << "MEV_SKIP_MEMORY_PEAK_TEST set";
  // Sparse: the file takes no space, but every byte is read and encoded.
  std::filesystem::resize_file(
      [&] {
        container.writeFile("Documents/huge.bin", "");
        return container.at("Documents/huge.bin");
      }(),
      std::uintmax_t{1} << 30);
  const auto summary = app.callDiscarding(
      "readFileInChunks",
      {{"path", "huge.bin"}, {"directory", "DOCUMENTS"}, {"chunkSize", 1 << 20}});
  EXPECT_TRUE(summary.success) << summary.message;
  EXPECT_EQ(summary.results, 1025u);  // 1,048,578-byte chunks: 1023 and a short one, then the end
  EXPECT_EQ(summary.dataBytes, ((std::uint64_t{1} << 30) + 2) / 3 * 4);
  const std::size_t peakKiB = app.peakResidentKiB();
  EXPECT_LT(peakKiB, 64u * 1024) << "VmHWM " << peakKiB << " kB";
#endif
}

}  // namespace
}  // namespace mev::testing
