// A window's end ends its disk work, over both transports: a page that closes over --serve, and
// SIGINT or SIGTERM over --stdio (its one window) or --serve (every window). Long hashes of a
// large sparse file keep the background workers busy; a write too large for the window's budget
// waits behind them. The host must go on answering the window's other calls meanwhile, and once
// the window has ended its threads and CPU must come back to idle (or the host must exit).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "MevAppProcess.h"
#include "ServeHost.h"
#include "ServePage.h"
#include "TempContainer.h"

namespace mev::testing {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// Large enough that a hash of it runs for minutes, yet within what ext4 allows for one file.
constexpr std::uint64_t sparseSize = std::uint64_t{1} << 40;
/// Text of one "write" (base64): its text and its bytes together take most of the window's
/// 24 MiB budget, so that a second one must wait for room.
constexpr std::size_t largeWriteText = std::size_t{13} << 20;

/// One window of the host, whichever transport carries it. Calls are sent without waiting for
/// their answers; `answer` waits, bounded, for the final result of one of them.
class Window {
 public:
  virtual ~Window() = default;
  virtual pid_t pid() = 0;
  virtual void send(const std::string& id, const std::string& plugin, const std::string& method,
                    const json& options) = 0;
  /// The next result of the call, final or not.
  virtual std::optional<json> nextResult(const std::string& id, milliseconds timeout) = 0;
  /// Ends the window the way its transport does on its own.
  virtual void end() = 0;

  std::optional<json> answer(const std::string& id, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      auto result = nextResult(id, left);
      if (!result || result->value("keepAlive", false) == false) return result;
    }
  }

  json call(const std::string& id, const std::string& plugin, const std::string& method,
            const json& options) {
    send(id, plugin, method, options);
    return answer(id, milliseconds(30000)).value_or(json{{"timedOut", id}});
  }
};

class ServeWindow final : public Window {
 public:
  explicit ServeWindow(const TempContainer& container) : host_(container) {}
  // The page is opened once the test has taken the host's idle figures.
  void openPage() {
    page_ = std::make_unique<ServePage>(host_);
    page_->next();  // ready
  }
  MevAppProcess& process() { return host_.process(); }

  pid_t pid() override { return host_.process().pid(); }
  void send(const std::string& id, const std::string& plugin, const std::string& method,
            const json& options) override {
    page_->write(json{
        {"type", "call"},
        {"callbackId", id},
        {"pluginId", plugin},
        {"methodName", method},
        {"options",
         options}}.dump());
  }
  std::optional<json> nextResult(const std::string& id, milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !page_->waitReadable(left)) return std::nullopt;
      json message = page_->next();
      if (message["type"] == "result" && message["callbackId"] == id) return message;
    }
  }
  void end() override { page_->close(); }

 private:
  ServeHost host_;
  std::unique_ptr<ServePage> page_;
};

class StdioWindow final : public Window {
 public:
  explicit StdioWindow(const TempContainer& container) : process_(container) {
    process_.nextMessage();  // ready
  }
  MevAppProcess& process() { return process_; }

  pid_t pid() override { return process_.pid(); }
  void send(const std::string& id, const std::string& plugin, const std::string& method,
            const json& options) override {
    process_.send(json{
        {"type", "call"},
        {"callbackId", id},
        {"pluginId", plugin},
        {"methodName", method},
        {"options",
         options}}.dump());
  }
  std::optional<json> nextResult(const std::string& id, milliseconds timeout) override {
    return process_.waitFor(
        [&](const json& message) {
          return message["type"] == "result" && message["callbackId"] == id;
        },
        timeout);
  }
  void end() override { kill(process_.pid(), SIGTERM); }

 private:
  MevAppProcess process_;
};

// --- The host's load, from /proc -----------------------------------------------------------------

std::uint64_t threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoull(line.substr(8));
  }
  return 0;
}

/// The host's threads once it has settled: a count that has stayed the same for a quarter of a
/// second (the host starts its last threads just after it has printed its address).
std::uint64_t idleThreadsOf(pid_t pid) {
  const auto deadline = Clock::now() + milliseconds(5000);
  std::uint64_t threads = threadsOf(pid);
  auto since = Clock::now();
  while (Clock::now() - since < milliseconds(250) && Clock::now() < deadline) {
    if (std::uint64_t now = threadsOf(pid); now != threads) {
      threads = now;
      since = Clock::now();
    }
    std::this_thread::yield();
  }
  return threads;
}

/// utime + stime, in clock ticks.
std::uint64_t cpuTicksOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields are counted from its closing parenthesis.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return utime + stime;
}

/// Polls until the host is back to `idleThreads` threads and has used almost no CPU over a
/// quarter of a second; false when that has not happened within `timeout`.
bool becomesIdle(pid_t pid, std::uint64_t idleThreads, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  auto since = Clock::now();
  std::uint64_t ticksSince = cpuTicksOf(pid);
  while (Clock::now() < deadline) {
    if (threadsOf(pid) > idleThreads) {
      since = Clock::now();
      ticksSince = cpuTicksOf(pid);
    } else if (Clock::now() - since >= milliseconds(250)) {
      // Under a tenth of a core over the span: no hash is running.
      if ((cpuTicksOf(pid) - ticksSince) * 40 < static_cast<std::uint64_t>(ticksPerSecond)) {
        return true;
      }
      since = Clock::now();
      ticksSince = cpuTicksOf(pid);
    }
    std::this_thread::yield();
  }
  return false;
}

/// Polls until the host has used a quarter of a second of CPU since the call; false when that
/// has not happened within `timeout`.
bool becomesBusy(pid_t pid, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const auto enough = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK)) / 4;
  const std::uint64_t ticks = cpuTicksOf(pid);
  while (Clock::now() < deadline) {
    if (cpuTicksOf(pid) - ticks >= enough) return true;
    std::this_thread::yield();
  }
  return false;
}

// --- The work that outlives a window -------------------------------------------------------------

/// Documents/huge.bin, sparse, made through the protocol as a page could.
void makeSparseFile(Window& window) {
  json opened = window.call("o", "Filesystem", "open",
                            {{"path", "huge.bin"}, {"directory", "DOCUMENTS"}, {"mode", "w"}});
  ASSERT_EQ(opened["success"], true) << opened.dump();
  const std::string handle = opened["data"]["handle"];
  json cut = window.call("t", "Filesystem", "truncate", {{"handle", handle}, {"size", sparseSize}});
  ASSERT_EQ(cut["success"], true) << cut.dump();
  ASSERT_EQ(window.call("c", "Filesystem", "close", {{"handle", handle}})["success"], true);
}

/// The sparse file, then four hashes of it, left running.
void startLongHashes(Window& window) {
  makeSparseFile(window);
  for (int hash = 0; hash < 4; ++hash) {
    window.send("hash" + std::to_string(hash), "Filesystem", "hash",
                {{"path", "huge.bin"}, {"directory", "DOCUMENTS"}});
  }
}

/// An open handle with a few bytes written and answered, then two writes too large to be queued
/// together: the second waits for room while the hashes hold every worker. Should either run
/// after the window's end, "kept" would not be the file's whole content.
void startWritesBehindTheHashes(Window& window) {
  json opened = window.call("w", "Filesystem", "open",
                            {{"path", "kept.txt"}, {"directory", "DOCUMENTS"}, {"mode", "w"}});
  EXPECT_EQ(opened["success"], true) << opened.dump();
  const std::string handle = opened["data"].value("handle", "");
  json written = window.call("k", "Filesystem", "write",
                             {{"handle", handle}, {"data", "kept"}, {"encoding", "utf8"}});
  EXPECT_EQ(written["success"], true) << written.dump();
  startLongHashes(window);
  const std::string text(largeWriteText, 'A');
  window.send("big1", "Filesystem", "write", {{"handle", handle}, {"data", text}});
  window.send("big2", "Filesystem", "write", {{"handle", handle}, {"data", text}});
}

TEST(WindowEnd, APageThatClosesStopsItsHashes) {
  TempContainer container;
  ServeWindow window(container);
  const std::uint64_t idleThreads = idleThreadsOf(window.pid());
  window.openPage();
  startLongHashes(window);
  ASSERT_TRUE(becomesBusy(window.pid(), milliseconds(10000))) << "the hashes did not start";

  window.end();

  EXPECT_TRUE(becomesIdle(window.pid(), idleThreads, milliseconds(2000)))
      << "threads " << threadsOf(window.pid()) << " (idle " << idleThreads << ")";
}

/// With the window's workers busy and a write waiting for room, its other calls are answered;
/// once the window ends, the host goes idle and the data written before is in the file.
void expectOtherCallsAnswered(Window& window) {
  startWritesBehindTheHashes(window);
  window.send("uri", "Filesystem", "getUri", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  auto uri = window.answer("uri", milliseconds(10000));
  ASSERT_TRUE(uri) << "getUri got no answer";
  EXPECT_EQ((*uri)["success"], true) << uri->dump();
  window.send("cancel", "FileTransfer", "cancel", {{"id", "nothing-runs"}});
  auto cancelled = window.answer("cancel", milliseconds(10000));
  ASSERT_TRUE(cancelled) << "cancel got no answer";
  EXPECT_EQ((*cancelled)["data"], json({{"cancelled", false}})) << cancelled->dump();
}

TEST(WindowEnd, CallsBehindAWriteWaitingForRoomAreAnsweredOverServe) {
  TempContainer container;
  ServeWindow window(container);
  const std::uint64_t idleThreads = idleThreadsOf(window.pid());
  window.openPage();
  expectOtherCallsAnswered(window);

  window.end();

  EXPECT_TRUE(becomesIdle(window.pid(), idleThreads, milliseconds(2000)))
      << "threads " << threadsOf(window.pid()) << " (idle " << idleThreads << ")";
  // The handle the page left open was closed, its written bytes kept.
  EXPECT_EQ(container.readFile("Documents/kept.txt"), "kept");
}

TEST(WindowEnd, CallsBehindAWriteWaitingForRoomAreAnsweredOverStdio) {
  TempContainer container;
  StdioWindow window(container);
  expectOtherCallsAnswered(window);

  window.end();

  EXPECT_EQ(window.process().waitForExit(milliseconds(5000)), 128 + SIGTERM);
  EXPECT_EQ(container.readFile("Documents/kept.txt"), "kept");
}

// --- Signals end the host whatever runs ----------------------------------------------------------

struct SignalCase {
  const char* name;
  bool serve;
  int signal;
  int status;
};

class WindowEndSignal : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    if (GetParam().serve) {
      auto serve = std::make_unique<ServeWindow>(container);
      serve->openPage();
      process = &serve->process();
      window = std::move(serve);
    } else {
      auto stdio = std::make_unique<StdioWindow>(container);
      process = &stdio->process();
      window = std::move(stdio);
    }
  }

  /// Sends the case's signal; the host must be gone within the bound, with the case's status.
  void expectSignalEndsTheHost() {
    ASSERT_EQ(kill(window->pid(), GetParam().signal), 0);
    // Within a second when the machine is not loaded; the bound leaves room for a busy one.
    EXPECT_EQ(process->waitForExit(milliseconds(5000)), GetParam().status) << process->stderrText();
  }

  TempContainer container;
  std::unique_ptr<Window> window;
  MevAppProcess* process = nullptr;
};

TEST_P(WindowEndSignal, EndsTheHostWithHashesRunningAndAWriteWaiting) {
  startWritesBehindTheHashes(*window);
  ASSERT_TRUE(becomesBusy(window->pid(), milliseconds(10000))) << "the hashes did not start";

  expectSignalEndsTheHost();

  EXPECT_EQ(container.readFile("Documents/kept.txt"), "kept");
}

/// A chunked read of the sparse file holds the calling thread for minutes (waiting for a client
/// that does not read, then reading and sending): the host still ends within its bound.
TEST_P(WindowEndSignal, EndsTheHostWhileALongCallHoldsTheCallingThread) {
  makeSparseFile(*window);
  window->send("chunks", "Filesystem", "readFileInChunks",
               {{"path", "huge.bin"}, {"directory", "DOCUMENTS"}, {"chunkSize", 1 << 20}});
  ASSERT_TRUE(window->nextResult("chunks", milliseconds(10000))) << "the read did not start";

  expectSignalEndsTheHost();
}

INSTANTIATE_TEST_SUITE_P(Transports, WindowEndSignal,
                         ::testing::Values(SignalCase{"serveTerm", true, SIGTERM, 0},
                                           SignalCase{"serveInt", true, SIGINT, 0},
                                           SignalCase{"stdioTerm", false, SIGTERM, 128 + SIGTERM},
                                           SignalCase{"stdioInt", false, SIGINT, 128 + SIGINT}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace mev::testing
