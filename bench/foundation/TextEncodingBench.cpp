// UTF-8 validation and UTF-16 conversion throughput on ASCII and on mixed text.
#include <benchmark/benchmark.h>

#include <string>

#include "mev/platform/foundation/TextEncoding.h"

namespace mev::platform {
namespace {

// A minimum, not an exact size: the builders append whole lines until they reach it, so no
// multi-byte character is cut at the end. The 56-byte ASCII line gives 299,594 lines, 16,777,264
// bytes.
constexpr std::size_t textSize = 16 << 20;

Data asciiText() {
  const std::string line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
  Data data;
  while (data.size() < textSize) data.insert(data.end(), line.begin(), line.end());
  return data;
}

/// Mostly ASCII with two-, three- and four-byte characters in every line.
Data mixedText() {
  const std::string line =
      "Caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC 42 \xF0\x9F\x98\x80 r\xC3\xA9sum\xC3\xA9.\n";
  Data data;
  while (data.size() < textSize) data.insert(data.end(), line.begin(), line.end());
  return data;
}

void validateUTF8(benchmark::State& state, Data (*make)()) {
  Data text = make();
  // The text is built before the loop, so only validation is timed.
  for (auto _ : state) benchmark::DoNotOptimize(isValidUTF8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void decodeUTF16(benchmark::State& state, Data (*make)()) {
  Data utf8 = make();
  std::string text(utf8.begin(), utf8.end());
  // Dereferenced unchecked, so both builders must yield text that encodeText accepts.
  Data utf16 = *encodeText(text, TextEncoding::utf16);
  for (auto _ : state) benchmark::DoNotOptimize(decodeText(utf16, TextEncoding::utf16));
  // Counts UTF-16 input bytes: an ASCII line of 56 bytes becomes 112, so these rates don't compare
  // directly with validateUTF8's.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(utf16.size()));
}

// The last argument reaches the benchmark as make; the middle one only labels the result.
BENCHMARK_CAPTURE(validateUTF8, ascii, asciiText);
BENCHMARK_CAPTURE(validateUTF8, mixed, mixedText);
BENCHMARK_CAPTURE(decodeUTF16, ascii, asciiText);
BENCHMARK_CAPTURE(decodeUTF16, mixed, mixedText);

}  // namespace
}  // namespace mev::platform
