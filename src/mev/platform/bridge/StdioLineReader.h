#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mev/platform/exec/ThreadPool.h"

namespace mev::platform::bridge {

/// The reading half of the stdio channel: lines from a descriptor, read in one job on a pool that
/// its owner ends, so that no thread outlives its owner and none is ever let go unjoined.
///
/// The job reads big blocks and splits them at line feeds (memchr), so that lines of any length
/// up to the limit arrive whole and fast; a "\r" before the line feed is dropped, and a last line
/// without a line feed is delivered too. A line above the limit is dropped as it streams in (never
/// held beyond the limit) and reported to `onOversize` at its line feed. A line longer than a
/// block grows in a buffer reserved up to the limit, so it is never copied while it is read.
/// `onLine` and `onOversize` run on the job's thread, then `onEnd` once at the end of input; all
/// three are released before `onEnd` runs, so that what they hold may end with it.
///
/// The job holds the reader, so the reader's owner may let go of it from one of the callbacks.
/// `stop` wakes a job that waits for input (a wake-up pipe polled beside the descriptor), and
/// returns once the job has ended; called from the job itself, it returns at once and the job
/// ends when its callback returns. A stopped job reports no end.
/// Thread rules: `start` once; `stop` from any thread.
class StdioLineReader : public std::enable_shared_from_this<StdioLineReader> {
 public:
  using LineHandler = std::function<void(std::string)>;
  using OversizeHandler = std::function<void(std::uint64_t length, std::uint64_t limit)>;

  /// Reads `inputFd`, which it never closes; lines above `maxLineBytes` are dropped.
  StdioLineReader(int inputFd, std::uint64_t maxLineBytes);
  ~StdioLineReader();
  StdioLineReader(const StdioLineReader&) = delete;
  StdioLineReader& operator=(const StdioLineReader&) = delete;

  void start(exec::ThreadPool& pool, LineHandler onLine, OversizeHandler onOversize,
             std::function<void()> onEnd);
  void stop();
  std::size_t maxLineBytes() const { return maxLineBytes_; }

 private:
  void run(LineHandler onLine, OversizeHandler onOversize, std::function<void()> onEnd);
  bool waitForInput();
  void appendToLine(const char* begin, const char* end);
  void endLine(const LineHandler& onLine, const OversizeHandler& onOversize);
  void markEnded();

  const int inputFd_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  const std::size_t maxLineBytes_;

  std::mutex mutex_;
  std::condition_variable ended_;
  bool started_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::thread::id thread_;

  // The line being read, on the job only: its bytes, or how many were dropped.
  std::string line_;
  bool discarding_ = false;
  std::uint64_t discarded_ = 0;
};

}  // namespace mev::platform::bridge
