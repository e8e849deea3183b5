/*
 * Swaps descriptor 1 for a pipe on construction and reads the pipe on a thread that cuts the text
 * into lines. Stopping restores descriptor 1, which ends the pipe's input and lets the thread
 * finish before the descriptors are closed.
 */
#include "mev/platform/bridge/StandardOutputRelay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace mev::platform::bridge {

StandardOutputRelay::StandardOutputRelay() {
  // The copy gets a number of 3 or more, clear of the standard descriptors.
  int saved = fcntl(1, F_DUPFD_CLOEXEC, 3);
  int pipeFds[2];
  if (saved < 0) return;
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::close(saved);
    return;
  }
  // Text already buffered must leave before the switch, or it would end up in the pipe.
  std::fflush(stdout);
  if (dup2(pipeFds[1], 1) < 0) {
    ::close(saved);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return;
  }
  ::close(pipeFds[1]);
  protocolFd_ = saved;
  pipeRead_ = pipeFds[0];
  diverted_ = true;
}

StandardOutputRelay::~StandardOutputRelay() {
  stop();
}

void StandardOutputRelay::start(std::function<void(std::string)> forward) {
  if (!diverted_ || relay_.joinable()) return;
  relay_ = std::thread(&StandardOutputRelay::relayLoop, this, std::move(forward));
}

void StandardOutputRelay::stop() {
  if (!diverted_) return;
  // Cleared first, so the destructor's call after an explicit `stop` does nothing.
  diverted_ = false;
  std::cout.flush();
  std::fflush(stdout);
  // Putting the real output back on 1 closes the pipe's last writer: the relay reads to the end.
  dup2(protocolFd_, 1);
  if (relay_.joinable()) relay_.join();
  ::close(pipeRead_);
  ::close(protocolFd_);
  protocolFd_ = 1;
}

void StandardOutputRelay::relayLoop(std::function<void(std::string)> forward) {
  char block[65536];
  std::string line;
  for (;;) {
    ssize_t count = read(pipeRead_, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    const char* begin = block;
    const char* end = block + count;
    while (const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin))) {
      line.append(begin, feed);
      forward(std::move(line));
      line.clear();
      begin = feed + 1;
    }
    // Keeps an unfinished line for the next read: "ab\ncd" and then "e\n" forward "ab" and "cde".
    line.append(begin, end);
  }
  if (!line.empty()) forward(std::move(line));
}

}  // namespace mev::platform::bridge
