#pragma once

// What the benchmarks that race mev-app against a command-line peer share: the figures of a
// side's runs and a peer's run as a whole process.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace mev::bench {

using Clock = std::chrono::steady_clock;

/// Min and median of a side's runs, in seconds.
struct Figures {
  std::vector<double> seconds;
  std::uint64_t peakBytes = 0;
  double min() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// A shell command's wall time, and its peak RSS as GNU time reports it: measured from this
/// (large) process, the forked child would count the pages it shares with it before exec.
inline double runPeer(const std::string& command, std::uint64_t& peakBytes,
                      const std::string& report) {
  const bool timed = access("/usr/bin/time", X_OK) == 0;
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (timed) {
      execl("/usr/bin/time", "time", "-f", "%M", "-o", report.c_str(), "/bin/sh", "-c",
            command.c_str(), static_cast<char*>(nullptr));
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double elapsed = secondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "peer failed: " << command << "\n";
    std::exit(1);
  }
  std::ifstream in(report);
  std::uint64_t kib = 0;
  if (in >> kib) peakBytes = std::max(peakBytes, kib * 1024);
  std::remove(report.c_str());
  return elapsed;
}

inline std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

}  // namespace mev::bench
