#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TempContainer.h"

namespace mev::testing {

/// The real mev-app (MEV_APP_PATH) as a child process with pipes on its standard input, output
/// and error, driven from a test:
///
///   TempContainer container;
///   MevAppProcess app(container);            // --stdio --container DIR, working dir DIR
///   auto ready = app.nextMessage();          // {"type":"ready",...}
///   app.send(R"({"type":"call",...})");
///   auto result = app.waitFor([](const nlohmann::json& m) { return m["type"] == "result"; });
///   app.closeStdin();
///   EXPECT_EQ(app.waitForExit(), 0);
///
/// Every wait is bounded by a timeout (poll(2), no sleeps) and gives nothing when it runs out.
/// Output lines that do not start with "{" are not messages: they are kept in `otherLines`.
/// Standard error is collected all along. The process is killed when the object goes.
/// Thread rules: use from one thread.
class MevAppProcess {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds defaultTimeout{30000};

  /// `--stdio --container <container>` with the container as working directory.
  explicit MevAppProcess(const TempContainer& container);
  /// Any arguments; the working directory must lie inside a temp container.
  MevAppProcess(std::vector<std::string> arguments, std::string workingDirectory);

  /// How the host is started beyond its arguments.
  struct Launch {
    /// The executable; empty: the mev-app of this build.
    std::string program;
    /// Another user and group to run as, through setpriv(1) with no supplementary groups, so
    /// that a test running as root can start the host unprivileged.
    std::optional<std::pair<uid_t, gid_t>> user;
  };
  MevAppProcess(std::vector<std::string> arguments, std::string workingDirectory, Launch launch);
  ~MevAppProcess();
  MevAppProcess(const MevAppProcess&) = delete;
  MevAppProcess& operator=(const MevAppProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// The host's peak resident memory so far (VmHWM), in bytes; 0 once it has been reaped.
  std::uint64_t peakResidentBytes() const;

  /// Writes `line` and a line feed, reading output meanwhile so that neither side blocks.
  bool send(std::string_view line, std::chrono::milliseconds timeout = defaultTimeout);
  /// Writes bytes as they are.
  bool sendRaw(std::string_view bytes, std::chrono::milliseconds timeout = defaultTimeout);
  void closeStdin();

  /// The next message (a line starting with "{"), parsed; nothing on timeout or end of output.
  std::optional<nlohmann::json> nextMessage(std::chrono::milliseconds timeout = defaultTimeout);
  /// The next message matching `predicate`; the messages skipped on the way are kept in
  /// `skippedMessages`.
  std::optional<nlohmann::json> waitFor(const std::function<bool(const nlohmann::json&)>& predicate,
                                        std::chrono::milliseconds timeout = defaultTimeout);
  /// The next output line, whatever it holds.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = defaultTimeout);
  /// Every message until the end of output (the process closed its standard output).
  std::vector<nlohmann::json> remainingMessages(std::chrono::milliseconds timeout = defaultTimeout);

  /// The exit status (or 128 + signal number); nothing when the process is still running at the
  /// timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = defaultTimeout);

  /// Standard error so far (drained without waiting).
  std::string stderrText();
  const std::vector<std::string>& otherLines() const { return otherLines_; }
  const std::vector<nlohmann::json>& skippedMessages() const { return skipped_; }

 private:
  void spawn(const std::vector<std::string>& arguments, const std::string& workingDirectory,
             const Launch& launch);
  // Moves data between the pipes until `done` or the deadline; false on timeout.
  bool pump(Clock::time_point deadline, const std::function<bool()>& done);
  bool readInto(int& fd, std::string& buffer);
  std::optional<std::string> takeLine();

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  int pidfd_ = -1;
  std::string pendingInput_;
  std::size_t inputOffset_ = 0;
  std::string out_;
  std::size_t outOffset_ = 0;
  // How far `out_` has been searched for a line feed without finding one.
  std::size_t scanned_ = 0;
  std::string err_;
  std::optional<int> exitStatus_;
  std::vector<std::string> otherLines_;
  std::vector<nlohmann::json> skipped_;
};

}  // namespace mev::testing
