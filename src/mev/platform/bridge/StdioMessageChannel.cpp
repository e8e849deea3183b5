/*
 * Joins a line reader for input with a locked writer for output. Incoming lines go from the
 * reader's job straight to the message callback, while senders write on their own threads under
 * `writeMutex_`. The first failed write sets `broken_`, which silences all later output; `close`
 * sets `closed_`, which stops messages but not relayed lines.
 */
#include "mev/platform/bridge/StdioMessageChannel.h"

#include <cerrno>
#include <csignal>
#include <memory>

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace mev::platform::bridge {

// `ownsPool_` is declared before `readingPool_`, so it tests the argument before that is moved
// from; swapping the two members would break this.
StdioMessageChannel::StdioMessageChannel(int inputFd, int outputFd, std::function<void()> onClosed,
                                         std::uint64_t maxMessageBytes,
                                         std::shared_ptr<exec::ThreadPool> readingPool)
    : outputFd_(outputFd),
      onClosed_(std::move(onClosed)),
      ownsPool_(!readingPool),
      readingPool_(readingPool ? std::move(readingPool) : std::make_shared<exec::ThreadPool>(1)),
      reader_(std::make_shared<StdioLineReader>(inputFd, maxMessageBytes)) {
  // A client that stops reading must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
}

std::shared_ptr<StdioMessageChannel> StdioMessageChannel::overStandardStreams(
    std::function<void()> onClosed, std::uint64_t maxMessageBytes,
    std::shared_ptr<exec::ThreadPool> readingPool) {
  auto relay = std::make_unique<StandardOutputRelay>();
  auto channel = std::make_shared<StdioMessageChannel>(0, relay->protocolFd(), std::move(onClosed),
                                                       maxMessageBytes, std::move(readingPool));
  // The relay is stopped first thing in the channel's destructor, so `this` outlives its use.
  relay->start([self = channel.get()](std::string line) { self->sendLine(line); });
  channel->relay_ = std::move(relay);
  return channel;
}

StdioMessageChannel::~StdioMessageChannel() {
  if (relay_) relay_->stop();
  reader_->stop();
  if (ownsPool_) readingPool_->shutdown();
}

void StdioMessageChannel::start(std::function<void(std::string)> onMessage,
                                std::function<void()> onEnd) {
  if (started_) return;
  started_ = true;
  // The oversize handler is moved into the reader here, which is why it has to be set before
  // `start`.
  reader_->start(*readingPool_, std::move(onMessage), std::move(onOversize_), std::move(onEnd));
}

void StdioMessageChannel::stopReading() {
  reader_->stop();
}

void StdioMessageChannel::setOversizeHandler(OversizeHandler handler) {
  if (!started_) onOversize_ = std::move(handler);
}

void StdioMessageChannel::send(std::string message) {
  std::lock_guard lock(writeMutex_);
  if (closed_ || broken_) return;
  // A failed write may have left part of a line behind, and anything sent later would be joined to
  // it.
  if (!writeAll(message)) broken_ = true;
}

void StdioMessageChannel::sendStreamed(StreamedMessage message) {
  std::lock_guard lock(writeMutex_);
  if (closed_ || broken_) return;
  bool written = writeAll(message.head, false);
  if (written && message.body) {
    written = message.body([this](std::string_view block) { return writeAll(block, false); });
  }
  // The trailer call also writes the line feed, so it is needed even when the trailer is empty.
  // After a failed block it is skipped.
  if (!written || !writeAll(message.trailer)) broken_ = true;
}

// Resumes after partial writes. With "abcde" and the feed, a first write of 3 bytes leaves "de"
// and the feed; a second write of 3 uses up both parts.
bool StdioMessageChannel::writeAll(std::string_view text, bool endsLine) {
  static const char feed = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(&feed), 1}};
  iovec* next = parts;
  int left = endsLine ? 2 : 1;
  while (left > 0) {
    ssize_t written = writev(outputFd_, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      // A non-blocking descriptor that is full is waited for without a time limit, with the
      // caller's lock still held.
      if (errno == EAGAIN) {
        pollfd out{outputFd_, POLLOUT, 0};
        poll(&out, 1, -1);
        continue;
      }
      return false;
    }
    auto done = static_cast<std::size_t>(written);
    // Comparing with >= also steps over an empty part, so empty text ends the loop.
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
    // Taken out under the lock but run after its release, so the callback may call `send` or
    // `close` without a deadlock.
    onClosed = std::move(onClosed_);
  }
  if (onClosed) onClosed();
}

}  // namespace mev::platform::bridge
