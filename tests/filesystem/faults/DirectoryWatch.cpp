/*
 * Blocks in poll on an inotify descriptor until a condition holds or a deadline passes. Events
 * serve only as a wake-up: the condition itself is run again after each one. The constructor
 * throws when the directory cannot be watched.
 */
#include "DirectoryWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

namespace mev::testing {

DirectoryWatch::DirectoryWatch(const std::string& directory)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || ::inotify_add_watch(fd_, directory.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
    throw std::runtime_error("cannot watch " + directory);
  }
}

DirectoryWatch::~DirectoryWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirectoryWatch::waitUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      // Empties the queue, or poll would return at once for old events. The descriptor does not
      // block, so the loop ends when nothing is left.
      while (::read(fd_, events, sizeof events) > 0) {
      }
    }
  }
  return true;
}

}  // namespace mev::testing
