#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mev/platform/bridge/MessageChannel.h"
#include "mev/platform/bridge/StandardOutputRelay.h"
#include "mev/platform/bridge/StdioLineReader.h"
#include "mev/platform/exec/ThreadPool.h"

namespace mev::platform::bridge {

/// A channel over two file descriptors, one message per line (JSON Lines): standard input and
/// output for `mev-app --stdio`, pipes in tests.
///
/// Reading: a `StdioLineReader` reads the lines in one job on the reading pool, which the
/// channel's owner hands in and ends (mev-app keeps one for its one channel); a channel made
/// without one runs its own, and is then let go by its owner, never from its own callbacks.
/// `onMessage` runs on that job's thread (the bridge's calling thread), then `onEnd` once at the
/// end of input; both callbacks are released before `onEnd` runs. The channel's end, or
/// `stopReading`, stops the job and waits for it (unless called from it); a stopped reader
/// reports no end.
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
/// Thread rules: `send`, `close` and `stopReading` from any thread; `start` once.
class StdioMessageChannel final : public MessageChannel {
 public:
  /// Reads `inputFd` and writes `outputFd`; neither is closed by the channel. Lines above
  /// `maxMessageBytes` (without the line feed) are dropped. Reads on `readingPool`'s threads,
  /// or on a pool of its own when none is given.
  StdioMessageChannel(int inputFd, int outputFd, std::function<void()> onClosed = {},
                      std::uint64_t maxMessageBytes = defaultMaxMessageBytes,
                      std::shared_ptr<exec::ThreadPool> readingPool = nullptr);
  ~StdioMessageChannel() override;

  /// A channel on standard input and output that owns standard output (see above).
  static std::shared_ptr<StdioMessageChannel> overStandardStreams(
      std::function<void()> onClosed = {}, std::uint64_t maxMessageBytes = defaultMaxMessageBytes,
      std::shared_ptr<exec::ThreadPool> readingPool = nullptr);
  StdioMessageChannel(const StdioMessageChannel&) = delete;
  StdioMessageChannel& operator=(const StdioMessageChannel&) = delete;

  void start(std::function<void(std::string)> onMessage, std::function<void()> onEnd) override;
  void setOversizeHandler(OversizeHandler handler) override;
  void send(std::string message) override;
  void sendStreamed(StreamedMessage message) override;
  void close() override;
  /// Stops reading: no more messages, and no end, are delivered once it returns (see
  /// `StdioLineReader::stop`). For an owner that ends while the input is still open.
  void stopReading();
  /// Writes a line that is not a message (a relayed diagnostic); also after `close`.
  void sendLine(const std::string& line);

 private:
  /// Writes `text`, and a line feed after it when `endsLine`; false when the pipe is broken.
  bool writeAll(std::string_view text, bool endsLine = true);

  std::unique_ptr<StandardOutputRelay> relay_;
  int outputFd_;
  std::function<void()> onClosed_;
  OversizeHandler onOversize_;
  bool started_ = false;
  const bool ownsPool_;
  // Ended after the reader, whose job runs on it.
  std::shared_ptr<exec::ThreadPool> readingPool_;
  std::shared_ptr<StdioLineReader> reader_;

  std::mutex writeMutex_;
  bool closed_ = false;
  bool broken_ = false;
};

}  // namespace mev::platform::bridge
