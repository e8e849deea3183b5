#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/net/PreallocatedFile.h"

namespace mev::platform::net {

/// The bytes [first, end) of a preallocated file that one download task fills in order, from
/// `first` on. Its end can be lowered while the task runs (`split`): the task then stops once it
/// reaches the new end, and the rest is someone else's.
///
///   ByteRangeTarget range(file, 0, 1000);
///   range.write(bytes, 300)          => 300 (at 0..299)
///   range.split(100)                 => 650: the range is now [0, 650), [650, 1000) is free
///   range.write(bytes, 400)          => 350 (the rest lies past the end)
///   range.isFilled()                 => true
///
/// Thread rules: every member from any thread (the task writes on the transfer loop, its owner
/// splits on another).
class ByteRangeTarget {
 public:
  ByteRangeTarget(std::shared_ptr<const PreallocatedFile> file, std::int64_t first,
                  std::int64_t end)
      : file_(std::move(file)), first_(first), position_(first), end_(end) {}

  std::int64_t first() const { return first_; }
  /// Where the next byte goes: everything before it is written.
  std::int64_t position() const;
  std::int64_t end() const;
  bool isFilled() const;

  /// Writes what fits before the end at the position; the bytes taken (fewer once it is filled),
  /// or `cannotWriteToFile`.
  Result<std::size_t> write(const std::uint8_t* bytes, std::size_t count);
  /// Halves what is left when at least `twice` `least` bytes are: the new end, which is where the
  /// part given up starts; absent when too little is left.
  std::optional<std::int64_t> split(std::int64_t least);

 private:
  const std::shared_ptr<const PreallocatedFile> file_;
  const std::int64_t first_;
  mutable std::mutex mutex_;
  std::int64_t position_;
  std::int64_t end_;
};

}  // namespace mev::platform::net
