// The stdio channel over pipes: line splitting at any length, whole messages from many threads,
// close and broken pipes; and the relay that keeps library output out of the messages.

#include "mev/platform/bridge/StdioMessageChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace mev::testing {
namespace {

using platform::bridge::StandardOutputRelay;
using platform::bridge::StdioMessageChannel;
// An upper bound for waits that normally end at once; a run reaches it only when something hangs.
constexpr auto kTimeout = std::chrono::seconds(30);

// Owns both ends of a pipe, with -1 marking an end that is closed, so a test may close an end
// early and the destructor will not close it again. The tests hand the raw descriptors to a
// channel and declare the pipe first, so the channel is gone before its descriptors are closed.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps the ends out of started programs, where an inherited write end would
    // hold back the end of file. The check is EXPECT because gtest's fatal assertions cannot be
    // used in a constructor.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

// A write to a pipe may take only part of the bytes, so the rest is offered again until nothing is
// left. It blocks while the pipe is full: large inputs need someone reading at the same time.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A failure returns from this helper only; the calling test goes on.
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until `read` gives 0, which happens once no write end is open any more. A caller that
// keeps its own write end open would wait here forever.
std::string readToEnd(int fd) {
  std::string all;
  char block[65536];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) all.append(block, n);
  return all;
}

// Collects what a channel delivers.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  int ends = 0;

  // The callbacks run on the channel's reading side, hence the lock. A new line wakes nobody,
  // because waitEnd waits for the end alone.
  void start(StdioMessageChannel& channel) {
    channel.start(
        [this](std::string line) {
          std::lock_guard lock(mutex);
          lines.push_back(std::move(line));
        },
        [this] {
          std::lock_guard lock(mutex);
          ++ends;
          // Notified with the lock held, so waitEnd cannot return, and the test drop its Inbox,
          // before this call is done.
          changed.notify_all();
        });
  }
  // False means that the time ran out. An end that came before the call is seen too, since the
  // predicate is checked before sleeping. The tests read `lines` without the lock afterwards,
  // which relies on no line being delivered after the end.
  bool waitEnd() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kTimeout, [this] { return ends > 0; });
  }
};

TEST(StdioMessageChannelTest, SplitsInputIntoLinesOfAnyLength) {
  Pipe input, output;
  StdioMessageChannel channel(input.read, output.write);
  Inbox inbox;
  inbox.start(channel);
  std::string longLine(12 * 1024 * 1024 + 5, 'x');  // spans several reads
  // The long line is far larger than a pipe holds, so the writes finish only as the channel reads.
  // It is also split after 1000 bytes, so its parts come from separate writes.
  std::thread writer([&] {
    writeAll(input.write, "a\nb\r\n\n");
    writeAll(input.write, longLine.substr(0, 1000));
    writeAll(input.write, longLine.substr(1000) + "\n");
    writeAll(input.write, "last line without a feed");
    input.closeWrite();
  });
  writer.join();
  ASSERT_TRUE(inbox.waitEnd());
  // The carriage return of "b\r\n" belongs to the line ending, a feed on its own gives an empty
  // line, and text before the end of file counts as a line without its feed.
  std::vector<std::string> expected{"a", "b", "", longLine, "last line without a feed"};
  EXPECT_EQ(inbox.lines.size(), expected.size());
  // Compared as a bool, so that a mismatch does not print lines of 12 MiB.
  EXPECT_TRUE(inbox.lines == expected);
  EXPECT_EQ(inbox.ends, 1);
}

TEST(StdioMessageChannelTest, LinesAboveTheLimitAreDroppedAndReportedInOrder) {
  constexpr std::size_t limit = 1000;
  Pipe input, output;
  StdioMessageChannel channel(input.read, output.write, {}, limit);
  Inbox inbox;
  // Reports go into the same list as the lines, so the one comparison below checks their order
  // among the lines as well.
  channel.setOversizeHandler([&inbox](std::uint64_t length, std::uint64_t max) {
    std::lock_guard lock(inbox.mutex);
    inbox.lines.push_back("dropped " + std::to_string(length) + " > " + std::to_string(max));
  });
  inbox.start(channel);
  const std::string atLimit(limit, 'a');
  const std::string huge(12 * 1024 * 1024, 'h');  // spans several reads
  std::thread writer([&] {
    // The limit counts the text without its line ending: the second `atLimit` takes 1002 bytes in
    // the pipe with "\r\n", yet has 1000 and passes.
    writeAll(input.write, "first\n" + atLimit + "\n" + atLimit + "\r\n");
    writeAll(input.write, atLimit + "b\n");
    writeAll(input.write, huge.substr(0, 100));
    writeAll(input.write, huge.substr(100) + "\n");
    writeAll(input.write, "after\n" + atLimit + "bc");  // the last line, without a feed
    input.closeWrite();
  });
  writer.join();
  ASSERT_TRUE(inbox.waitEnd());
  // One byte over is already dropped (1000 + 1), the huge line is reported with its full length of
  // 12582912 though it came in pieces, and the unfinished last line (1000 + 2) is held to the same
  // limit.
  std::vector<std::string> expected{"first",
                                    atLimit,
                                    atLimit,
                                    "dropped 1001 > 1000",
                                    "dropped " + std::to_string(huge.size()) + " > 1000",
                                    "after",
                                    "dropped 1002 > 1000"};
  EXPECT_TRUE(inbox.lines == expected);
}

TEST(StdioMessageChannelTest, MessagesFromManyThreadsArriveWholeAndUninterleaved) {
  Pipe input, output;
  auto channel = std::make_unique<StdioMessageChannel>(input.read, output.write);
  std::string received;
  // Has to read while the senders write: the messages together far exceed the pipe, and without a
  // reader the senders would block and never be joined.
  std::thread reader([&] { received = readToEnd(output.read); });
  constexpr int kThreads = 8, kMessages = 40;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i) {
        // Sizes up to 200 KB: beyond a pipe's buffer, so writes are partial.
        std::string payload(static_cast<std::size_t>((t * 7919 + i * 104729) % 200000), 'a' + t);
        // `dump` escapes line feeds inside strings, so a message is one line. The payload repeats
        // a letter that belongs to its thread; for t = 1 and i = 1 it is 112648 times 'b'.
        channel->send(nlohmann::json{{"t", t}, {"i", i}, {"p", payload}}.dump());
      }
    });
  }
  for (auto& sender : senders) sender.join();
  input.closeWrite();
  // The channel goes first, while its descriptor is still open. Closing the write end then lets
  // readToEnd see the end of file, without which the join would not return.
  channel.reset();
  output.closeWrite();
  reader.join();

  // The number expected next from each thread; a thread not seen yet starts at 0, the map's
  // default value.
  std::map<int, int> next;
  std::size_t start = 0, count = 0;
  for (std::size_t feed; (feed = received.find('\n', start)) != std::string::npos;
       start = feed + 1) {
    auto message = nlohmann::json::parse(received.substr(start, feed - start));
    int t = message["t"];
    EXPECT_EQ(message["i"], next[t]++) << "messages of one thread stay in order";
    // A foreign letter in the payload would mean that two messages were mixed.
    EXPECT_EQ(message["p"].get<std::string>().find_first_not_of(static_cast<char>('a' + t)),
              std::string::npos);
    ++count;
  }
  // Holds only if the output ends with a line feed, with no part of a message after it.
  EXPECT_EQ(start, received.size());
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kMessages));
}

TEST(StdioMessageChannelTest, CloseDropsLaterSendsAndReportsOnce) {
  Pipe input, output;
  int closings = 0;
  auto channel =
      std::make_unique<StdioMessageChannel>(input.read, output.write, [&] { ++closings; });
  channel->send("{\"n\":1}");
  channel->close();
  channel->close();
  channel->send("{\"n\":2}");
  channel->sendLine("diagnostic");  // not a message: still written
  // Destroying the channel before the checks lets them show that it does not report a second
  // closing. The few bytes fit into the pipe, so they can be read afterwards without a thread.
  channel.reset();
  output.closeWrite();
  EXPECT_EQ(readToEnd(output.read), "{\"n\":1}\ndiagnostic\n");
  EXPECT_EQ(closings, 1);
}

TEST(StdioMessageChannelTest, ABrokenPipeFailsSendsQuietly) {
  Pipe input, output;
  StdioMessageChannel channel(input.read, output.write);
  // With no reader left, a write fails with EPIPE and raises SIGPIPE, whose default action ends
  // the process. The second send checks that the channel also bears use after the first failure.
  output.closeRead();
  channel.send("{}");
  channel.send("{}");
  SUCCEED();  // the process is still here
}

// The reader runs on its owner's pool and is joined, never let go: its last holder may be its
// own end callback, and an owner may stop it while the input is still open.
TEST(StdioMessageChannelTest, TheReaderEndsWithItsOwnerWhereverTheChannelIsReleased) {
  // Both cases use this pool, so the shutdown and the thread count at the end cover both readers.
  auto pool = std::make_shared<platform::exec::ThreadPool>(1);
  {
    SCOPED_TRACE("released by its own end callback");
    Pipe input, output;
    auto channel =
        std::make_shared<StdioMessageChannel>(input.read, output.write, std::function<void()>{},
                                              StdioMessageChannel::defaultMaxMessageBytes, pool);
    std::promise<void> ended;
    std::vector<std::string> lines;
    channel->start([&](std::string line) { lines.push_back(std::move(line)); },
                   [&, held = channel]() mutable {
                     held.reset();  // the last holder: the channel ends on its reading thread
                     // Set after the reset, so the test wakes only when this reference is gone and
                     // may then check that the channel has expired.
                     ended.set_value();
                   });
    // Watches the channel without keeping it alive.
    std::weak_ptr<StdioMessageChannel> weak = channel;
    channel.reset();
    writeAll(input.write, "one\ntwo");
    input.closeWrite();
    ASSERT_EQ(ended.get_future().wait_for(kTimeout), std::future_status::ready);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(weak.expired());
  }
  {
    SCOPED_TRACE("stopped while the input is still open");
    Pipe input, output;
    StdioMessageChannel channel(input.read, output.write, {},
                                StdioMessageChannel::defaultMaxMessageBytes, pool);
    std::vector<std::string> lines;
    int ends = 0;
    std::promise<void> firstRead;
    channel.start(
        [&](std::string line) {
          lines.push_back(std::move(line));
          // A promise can be set only once; a further line would otherwise throw here instead of
          // failing the comparison below.
          if (lines.size() == 1) firstRead.set_value();
        },
        [&] { ++ends; });
    writeAll(input.write, "first\n");
    ASSERT_EQ(firstRead.get_future().wait_for(kTimeout), std::future_status::ready);
    channel.stopReading();  // returns once the reading job has ended
    // These bytes stay in the pipe. As the reader has ended, `lines` and `ends` can be read
    // without a lock.
    writeAll(input.write, "after the stop\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"first"}));
    // Stopping is the owner's doing and not an end of the input, so the end callback stays silent.
    EXPECT_EQ(ends, 0);
  }
  pool->shutdown();  // joins the reading thread: nothing of either reader is left running
  EXPECT_EQ(pool->threadCount(), 0);
}

TEST(StandardOutputRelayTest, RelaysPrintedLinesAndRestoresStandardOutput) {
  std::vector<std::string> relayed;
  // The descriptor flags of standard output, compared again after the relay has gone.
  int before = fcntl(1, F_GETFD);
  {
    StandardOutputRelay relay;
    // While the relay runs, descriptor 1 carries printed text, so the messages need a descriptor
    // of their own.
    ASSERT_NE(relay.protocolFd(), 1);
    relay.start([&](std::string line) { relayed.push_back(std::move(line)); });
    std::printf("needNewBodyStream\n");
    std::fflush(stdout);
    std::printf("no line feed");
    // The second text has neither a line feed nor a flush by the test, yet it is expected below:
    // `stop` has to bring out what is still buffered and deliver the unfinished line before it
    // returns.
    relay.stop();
  }
  EXPECT_EQ(fcntl(1, F_GETFD), before);
  std::vector<std::string> expected{"needNewBodyStream", "no line feed"};
  EXPECT_EQ(relayed, expected);
}

}  // namespace
}  // namespace mev::testing
