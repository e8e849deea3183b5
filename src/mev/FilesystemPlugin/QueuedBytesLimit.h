#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace mev {

/// A bound on the bytes that calls hold while they wait for a background worker: the data of
/// queued writes. Calls are admitted in the order they ask, each once its bytes fit; a call that
/// does not fit waits here, and every call asked after it waits behind it, so that the calls of
/// one file handle keep their order. Nobody blocks: the bridge's calling thread goes on answering
/// the window's other calls while a writer faster than the disk waits for room.
///
///   QueuedBytesLimit limit(24 << 20);
///   limit.acquire(n, post);   // runs `post` now when n fits, else once releases make room
///   limit.release(n);         // by the job, once it no longer holds the bytes
///
/// One amount larger than the bound passes alone, when nothing else is held; zero bytes always
/// fit, but still wait behind a call that waits. `admitted` runs under the limit's lock (so that
/// admissions keep their order): it must only hand the call over, never wait or call back.
/// Thread rules: any thread.
class QueuedBytesLimit {
 public:
  explicit QueuedBytesLimit(std::uint64_t bound) : bound_(bound) {}

  void acquire(std::uint64_t bytes, std::function<void()> admitted);
  void release(std::uint64_t bytes);

 private:
  struct Waiting {
    std::uint64_t bytes;
    std::function<void()> admitted;
  };

  // With the lock held.
  bool fits(std::uint64_t bytes) const { return held_ == 0 || held_ + bytes <= bound_; }
  void admitWaiting();

  const std::uint64_t bound_;
  std::mutex mutex_;
  std::uint64_t held_ = 0;
  std::deque<Waiting> waiting_;
};

}  // namespace mev
