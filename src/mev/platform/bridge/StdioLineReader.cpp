#include "mev/platform/bridge/StdioLineReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace mev::platform::bridge {

namespace {

constexpr std::size_t kReadBlock = 4 * 1024 * 1024;

// Far beyond any memory, and still leaves room to count one more byte without overflow.
std::size_t boundedLimit(std::uint64_t limit) {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max() / 2));
}

}  // namespace

StdioLineReader::StdioLineReader(int inputFd, std::uint64_t maxLineBytes)
    : inputFd_(inputFd), maxLineBytes_(boundedLimit(maxLineBytes)) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) == 0) {
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
  }
}

StdioLineReader::~StdioLineReader() {
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void StdioLineReader::start(exec::ThreadPool& pool, LineHandler onLine, OversizeHandler onOversize,
                            std::function<void()> onEnd) {
  {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) return;
    started_ = true;
    running_ = true;
  }
  pool.post([self = shared_from_this(), onLine = std::move(onLine),
             onOversize = std::move(onOversize), onEnd = std::move(onEnd)]() mutable {
    self->run(std::move(onLine), std::move(onOversize), std::move(onEnd));
  });
}

void StdioLineReader::stop() {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    if (thread_ != std::this_thread::get_id()) ended_.wait(lock, [this] { return !running_; });
    return;
  }
  stopping_ = true;
  if (!running_ || thread_ == std::this_thread::get_id()) return;
  if (wakeWrite_ >= 0) (void)!::write(wakeWrite_, "x", 1);
  ended_.wait(lock, [this] { return !running_; });
}

void StdioLineReader::markEnded() {
  std::lock_guard lock(mutex_);
  running_ = false;
  ended_.notify_all();
}

bool StdioLineReader::waitForInput() {
  pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    int ready = poll(fds, wakeRead_ >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (wakeRead_ >= 0 && fds[1].revents != 0) return false;
    return true;
  }
}

void StdioLineReader::run(LineHandler onLine, OversizeHandler onOversize,
                          std::function<void()> onEnd) {
  {
    std::lock_guard lock(mutex_);
    thread_ = std::this_thread::get_id();
  }
  auto stopped = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  bool ended = false;
  while (!stopped()) {
    if (!waitForInput()) break;
    ssize_t count = read(inputFd_, block.get(), kReadBlock);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      ended = true;
      break;
    }
    const char* begin = block.get();
    const char* end = begin + count;
    while (const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin))) {
      appendToLine(begin, feed);
      endLine(onLine, onOversize);
      begin = feed + 1;
      if (stopped()) break;
    }
    appendToLine(begin, end);
  }
  block.reset();
  if (ended && !stopped() && (!line_.empty() || discarding_)) endLine(onLine, onOversize);
  // Release the callbacks before reporting the end's consequences: they may hold the bridge.
  onLine = nullptr;
  onOversize = nullptr;
  std::string().swap(line_);
  if (ended && !stopped() && onEnd) onEnd();
  onEnd = nullptr;
  markEnded();
}

// Keeps at most the limit and one byte more (a "\r" that goes before the line feed); past that
// the line is dropped and only counted.
void StdioLineReader::appendToLine(const char* begin, const char* end) {
  auto count = static_cast<std::size_t>(end - begin);
  if (discarding_) {
    discarded_ += count;
    return;
  }
  if (count <= maxLineBytes_ + 1 - line_.size()) {
    // A line longer than a block reserves room up to the limit at once: the line then grows in
    // place, never copied to a larger buffer, and pages never written are never resident.
    if (line_.size() + count > line_.capacity() && line_.size() + count > kReadBlock) {
      try {
        line_.reserve(std::min(maxLineBytes_ + 1, line_.max_size()));
      } catch (const std::exception&) {
        // A limit beyond the address space: the line grows as it comes instead.
      }
    }
    line_.append(begin, end);
    return;
  }
  discarding_ = true;
  discarded_ = line_.size() + count;
  std::string().swap(line_);
}

void StdioLineReader::endLine(const LineHandler& onLine, const OversizeHandler& onOversize) {
  if (!discarding_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
  if (!discarding_ && line_.size() > maxLineBytes_) {
    discarding_ = true;
    discarded_ = line_.size();
  }
  if (discarding_) {
    std::uint64_t length = discarded_;
    discarding_ = false;
    discarded_ = 0;
    std::string().swap(line_);
    if (onOversize) onOversize(length, maxLineBytes_);
    return;
  }
  onLine(std::move(line_));
  line_ = std::string();
}

}  // namespace mev::platform::bridge
