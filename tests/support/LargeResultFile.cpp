/*
 * Builds a sparse test file holding small position marks, then checks that a message carries its
 * base64 text between a given head and tail. Construction writes the file at once, and the later
 * check reads it back from disk, so the file must stay unchanged in between.
 */
#include "LargeResultFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "mev/platform/foundation/Base64.h"
#include "mev/platform/foundation/Data.h"

namespace mev::testing {

namespace {

// Bytes of the file behind 1 MiB of base64 text.
constexpr std::uint64_t kTextBlockBytes = 3 << 18;

}  // namespace

LargeResultFile::LargeResultFile(const TempContainer& container, const std::string& relative,
                                 std::uint64_t size)
    : path_(container.at(relative)), size_(size) {
  create();
}

// Kept apart from the constructor because ASSERT_GE returns from its function on failure, which a
// constructor does not allow.
void LargeResultFile::create() const {
  const std::uint64_t size = size_;
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path_;
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  auto mark = [&](std::uint64_t at) {
    if (at >= size) return;
    const std::string bytes = "<" + std::to_string(at) + ">";
    const auto count = std::min<std::uint64_t>(bytes.size(), size - at);
    EXPECT_EQ(::pwrite(fd, bytes.data(), count, static_cast<off_t>(at)),
              static_cast<ssize_t>(count));
  };
  mark(0);
  // Starting 5 bytes early makes the mark straddle the block boundary: the first is "<786427>",
  // covering bytes 786427 to 786434 around 786432.
  for (std::uint64_t at = kTextBlockBytes; at < size; at += kTextBlockBytes) mark(at - 5);
  mark(size - std::min<std::uint64_t>(size, 7));
  ::close(fd);
}

void LargeResultFile::expectBase64Message(std::string_view message, std::string_view head,
                                          std::string_view tail) const {
  ASSERT_EQ(message.size(), head.size() + base64Length() + tail.size());
  ASSERT_EQ(message.substr(0, head.size()), head);
  ASSERT_EQ(message.substr(message.size() - tail.size()), tail);
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path_;
  // A multiple of 3 bytes encodes without padding, so the pieces' texts join into exactly the
  // whole file's base64; only the last piece can end in "=".
  constexpr std::uint64_t piece = 16 * kTextBlockBytes;
  platform::Data bytes(piece);
  std::string expected;
  std::uint64_t textAt = head.size();
  for (std::uint64_t at = 0; at < size_; at += piece) {
    const auto count = static_cast<std::size_t>(std::min(piece, size_ - at));
    ASSERT_EQ(::pread(fd, bytes.data(), count, static_cast<off_t>(at)),
              static_cast<ssize_t>(count));
    expected.clear();
    platform::base64EncodeAppend(platform::Bytes(bytes.data(), count), expected);
    ASSERT_TRUE(message.substr(textAt, expected.size()) == expected)
        << "the base64 text differs in the bytes from " << at;
    textAt += expected.size();
  }
  ::close(fd);
}

}  // namespace mev::testing
