#include "mev/platform/bridge/StdioMessageChannel.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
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

StdioMessageChannel::StdioMessageChannel(int inputFd, int outputFd, std::function<void()> onClosed,
                                         std::uint64_t maxMessageBytes)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      onClosed_(std::move(onClosed)),
      maxMessageBytes_(boundedLimit(maxMessageBytes)) {
  // A client that stops reading must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) == 0) {
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
  }
}

std::shared_ptr<StdioMessageChannel> StdioMessageChannel::overStandardStreams(
    std::function<void()> onClosed, std::uint64_t maxMessageBytes) {
  auto relay = std::make_unique<StandardOutputRelay>();
  auto channel = std::make_shared<StdioMessageChannel>(0, relay->protocolFd(), std::move(onClosed),
                                                       maxMessageBytes);
  // The relay is stopped first thing in the channel's destructor, so `this` outlives its use.
  relay->start([self = channel.get()](std::string line) { self->sendLine(line); });
  channel->relay_ = std::move(relay);
  return channel;
}

StdioMessageChannel::~StdioMessageChannel() {
  if (relay_) relay_->stop();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // released by its own last callback: let the thread end by itself
    } else {
      if (wakeWrite_ >= 0) (void)!write(wakeWrite_, "x", 1);
      reader_.join();
    }
  }
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void StdioMessageChannel::start(std::function<void(std::string)> onMessage,
                                std::function<void()> onEnd) {
  if (reader_.joinable()) return;
  reader_ =
      std::thread(&StdioMessageChannel::readLoop, this, std::move(onMessage), std::move(onEnd));
}

void StdioMessageChannel::setOversizeHandler(OversizeHandler handler) {
  if (!reader_.joinable()) onOversize_ = std::move(handler);
}

bool StdioMessageChannel::waitForInput() {
  pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    int ready = poll(fds, wakeRead_ >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (wakeRead_ >= 0 && fds[1].revents != 0) return false;
    return true;
  }
}

void StdioMessageChannel::readLoop(std::function<void(std::string)> onMessage,
                                   std::function<void()> onEnd) {
  auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  bool stopped = false;
  for (;;) {
    if (!waitForInput()) {
      stopped = true;
      break;
    }
    ssize_t count = read(inputFd_, block.get(), kReadBlock);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;
    const char* begin = block.get();
    const char* end = begin + count;
    while (const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin))) {
      appendToLine(begin, feed);
      endLine(onMessage);
      begin = feed + 1;
    }
    appendToLine(begin, end);
  }
  if (stopped) return;  // the channel is going away: no end to report
  if (!line_.empty() || discarding_) endLine(onMessage);
  // Release the callbacks before reporting the end's consequences: they may hold the bridge.
  onMessage = nullptr;
  onOversize_ = nullptr;
  auto end = std::move(onEnd);
  onEnd = nullptr;
  if (end) end();
}

// Keeps at most the limit and one byte more (a "\r" that goes before the line feed); past that
// the line is dropped and only counted.
void StdioMessageChannel::appendToLine(const char* begin, const char* end) {
  auto count = static_cast<std::size_t>(end - begin);
  if (discarding_) {
    discarded_ += count;
    return;
  }
  if (count <= maxMessageBytes_ + 1 - line_.size()) {
    // A line longer than a block reserves room up to the limit at once: the line then grows in
    // place, never copied to a larger buffer, and pages never written are never resident.
    if (line_.size() + count > line_.capacity() && line_.size() + count > kReadBlock) {
      try {
        line_.reserve(std::min(maxMessageBytes_ + 1, line_.max_size()));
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

void StdioMessageChannel::endLine(const std::function<void(std::string)>& onMessage) {
  if (!discarding_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
  if (!discarding_ && line_.size() > maxMessageBytes_) {
    discarding_ = true;
    discarded_ = line_.size();
  }
  if (discarding_) {
    std::uint64_t length = discarded_;
    discarding_ = false;
    discarded_ = 0;
    std::string().swap(line_);
    if (onOversize_) onOversize_(length, maxMessageBytes_);
    return;
  }
  onMessage(std::move(line_));
  line_ = std::string();
}

void StdioMessageChannel::send(std::string message) {
  std::lock_guard lock(writeMutex_);
  if (closed_ || broken_) return;
  if (!writeAll(message)) broken_ = true;
}

void StdioMessageChannel::sendStreamed(StreamedMessage message) {
  std::lock_guard lock(writeMutex_);
  if (closed_ || broken_) return;
  bool written = writeAll(message.head, false);
  if (written && message.body) {
    written = message.body([this](std::string_view block) { return writeAll(block, false); });
  }
  if (!written || !writeAll(message.trailer)) broken_ = true;
}

bool StdioMessageChannel::writeAll(std::string_view text, bool endsLine) {
  static const char feed = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(&feed), 1}};
  iovec* next = parts;
  int left = endsLine ? 2 : 1;
  while (left > 0) {
    ssize_t written = writev(outputFd_, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd out{outputFd_, POLLOUT, 0};
        poll(&out, 1, -1);
        continue;
      }
      return false;
    }
    auto done = static_cast<std::size_t>(written);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return true;
}

void StdioMessageChannel::sendLine(const std::string& line) {
  std::lock_guard lock(writeMutex_);
  if (broken_) return;
  if (!writeAll(line)) broken_ = true;
}

void StdioMessageChannel::close() {
  std::function<void()> onClosed;
  {
    std::lock_guard lock(writeMutex_);
    if (closed_) return;
    closed_ = true;
    onClosed = std::move(onClosed_);
  }
  if (onClosed) onClosed();
}

}  // namespace mev::platform::bridge
