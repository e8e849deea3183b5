#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mev {

/// A bound on the bytes that calls hold while they wait for a background worker: the data of
/// queued writes. A client that sends writes faster than the disk takes them is held back here,
/// as a client that does not read is held back by its channel, instead of growing the queue
/// without end.
///
///   QueuedBytesLimit limit(24 << 20);
///   limit.acquire(n);   // on the bridge's calling thread: waits while the bound would be passed
///   limit.release(n);   // by the job, once it no longer holds the bytes
///
/// One amount larger than the bound passes alone, when nothing else is held.
/// Thread rules: any thread.
class QueuedBytesLimit {
 public:
  explicit QueuedBytesLimit(std::uint64_t bound) : bound_(bound) {}

  void acquire(std::uint64_t bytes);
  void release(std::uint64_t bytes);

 private:
  const std::uint64_t bound_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t held_ = 0;
};

}  // namespace mev
