#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mev::platform::json {

/// Byte-level facts about JSON string contents, shared by the reader and the writer. UTF-8 is
/// decoded by the foundation's `utf8SequenceLength`.
///   isPlainStringContent("abc\xC3\xA9") => true  isPlainStringContent("a\"b") => false
///   isPlainStringContent("\xC0\xAF") => false (overlong)
/// Thread rules: stateless.
class JsonText {
 public:
  /// Whether the text can stand between quotes as it is: valid UTF-8 without control bytes,
  /// quotes or backslashes. Scans eight bytes at a time.
  static bool isPlainStringContent(std::string_view text);
  /// Whether any of the eight bytes of `word` is a control byte, '"', '\\' or not ASCII.
  static bool wordNeedsAttention(std::uint64_t word) { return attentionBits(word) != 0; }
  /// The plain prefix of `text`: bytes that need no attention, found 32 bytes at a time, then 8.
  static std::size_t plainPrefixLength(const char* data, std::size_t size);
  /// Whether every byte is ASCII that needs no escape: a streamed text's promise, checked as fast
  /// as it is produced (64 bytes at a time with SSE2).
  ///   isPlainAscii("QUJD+/==") => true   isPlainAscii("a\"b") => false  isPlainAscii("\xC3\xA9")
  ///   => false
  static bool isPlainAscii(std::string_view text);

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  static std::uint64_t attentionBits(std::uint64_t w) {
    auto zeroBytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHighs;
    return below20 | zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\')) | (w & kHighs);
  }
};

}  // namespace mev::platform::json
