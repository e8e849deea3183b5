// The window's budget for queued writes admits calls in the order they ask, never blocking the
// caller: a call that does not fit waits, and every later call waits behind it, whatever its size.

#include <gtest/gtest.h>

#include <string>

#include "mev/FilesystemPlugin/QueuedBytesLimit.h"

namespace mev::testing {
namespace {

TEST(QueuedBytesLimit, AdmitsInOrderOnceReleasesMakeRoom) {
  QueuedBytesLimit limit(100);
  std::string admitted;
  auto asks = [&](std::uint64_t bytes, char name) {
    limit.acquire(bytes, [&admitted, name] { admitted += name; });
  };
  asks(60, 'a');  // fits
  asks(60, 'b');  // would pass the bound: waits
  asks(0, 'c');   // fits, but must not overtake b (it may be a call on b's handle)
  asks(10, 'd');
  EXPECT_EQ(admitted, "a");

  limit.release(60);  // a done: b, then those behind it that fit
  EXPECT_EQ(admitted, "abcd");

  // One amount above the bound passes alone, once nothing else is held.
  asks(500, 'e');
  EXPECT_EQ(admitted, "abcd");
  limit.release(70);
  EXPECT_EQ(admitted, "abcde");
  asks(1, 'f');
  EXPECT_EQ(admitted, "abcde");
  limit.release(500);
  EXPECT_EQ(admitted, "abcdef");
}

}  // namespace
}  // namespace mev::testing
