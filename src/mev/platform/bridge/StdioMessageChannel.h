#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "mev/platform/bridge/MessageChannel.h"
#include "mev/platform/bridge/StandardOutputRelay.h"

namespace mev::platform::bridge {

/// A channel over two file descriptors, one message per line (JSON Lines): standard input and
/// output for `mev-app --stdio`, pipes in tests.
///
/// Reading: a thread reads big blocks and splits them at line feeds (memchr), so that lines of
/// any length up to the limit (100 MB and more) arrive whole and fast; a "\r" before the line
/// feed is dropped, and a last line without a line feed is delivered too. A line above the limit
/// is dropped as it streams in (never held beyond the limit) and reported to the oversize
/// handler at its line feed. A line longer than a block grows in a buffer reserved up to the
/// limit, so it is never copied while it is read. `onMessage` runs on that thread (the bridge's
/// calling thread), then `onEnd` once at the end of input; both callbacks are released afterwards.
/// Writing: `send` writes the message and its line feed whole under one lock (a write(2) loop),
/// so messages from many threads never interleave; a broken pipe drops later messages.
/// `sendStreamed` holds the lock for the whole line too: head, then each block as its producer
/// hands it over (written at once, so that no more than a block is held), then the trailer. There
/// is no queue: while the client does not read, every sender waits in write(2), the calling thread
/// included, so no more lines are read until the client reads again.
/// `close` drops later messages and runs `onClosed` once.
///
/// Over the process's own standard streams (`overStandardStreams`), the channel is the only
/// writer of standard output: lines that libraries print there are relayed between messages
/// (`StandardOutputRelay`).
///
/// Thread rules: `send` and `close` from any thread; `start` once.
class StdioMessageChannel final : public MessageChannel {
 public:
  /// Reads `inputFd` and writes `outputFd`; neither is closed by the channel. Lines above
  /// `maxMessageBytes` (without the line feed) are dropped.
  StdioMessageChannel(int inputFd, int outputFd, std::function<void()> onClosed = {},
                      std::uint64_t maxMessageBytes = defaultMaxMessageBytes);
  ~StdioMessageChannel() override;

  /// A channel on standard input and output that owns standard output (see above).
  static std::shared_ptr<StdioMessageChannel> overStandardStreams(
      std::function<void()> onClosed = {}, std::uint64_t maxMessageBytes = defaultMaxMessageBytes);
  StdioMessageChannel(const StdioMessageChannel&) = delete;
  StdioMessageChannel& operator=(const StdioMessageChannel&) = delete;

  void start(std::function<void(std::string)> onMessage, std::function<void()> onEnd) override;
  void setOversizeHandler(OversizeHandler handler) override;
  void send(std::string message) override;
  void sendStreamed(StreamedMessage message) override;
  void close() override;
  /// Writes a line that is not a message (a relayed diagnostic); also after `close`.
  void sendLine(const std::string& line);

 private:
  void readLoop(std::function<void(std::string)> onMessage, std::function<void()> onEnd);
  bool waitForInput();
  void appendToLine(const char* begin, const char* end);
  void endLine(const std::function<void(std::string)>& onMessage);
  /// Writes `text`, and a line feed after it when `endsLine`; false when the pipe is broken.
  bool writeAll(std::string_view text, bool endsLine = true);

  std::unique_ptr<StandardOutputRelay> relay_;
  int inputFd_;
  int outputFd_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::function<void()> onClosed_;
  const std::size_t maxMessageBytes_;
  OversizeHandler onOversize_;
  std::thread reader_;
  // The line being read, on the reader thread only: its bytes, or how many were dropped.
  std::string line_;
  bool discarding_ = false;
  std::uint64_t discarded_ = 0;

  std::mutex writeMutex_;
  bool closed_ = false;
  bool broken_ = false;
};

}  // namespace mev::platform::bridge
