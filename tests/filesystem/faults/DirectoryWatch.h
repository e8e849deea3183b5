#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace mev::testing {

/// Waits, bounded, for something to hold of a directory's entries, woken by inotify(7) whenever
/// one is removed or moved away, never by sleeping:
///
///   DirectoryWatch watch(container.at("tmp"));
///   bool empty = watch.waitUntil([&] { return fs::is_empty(container.at("tmp")); });
///
/// The watch starts when the object is made, so a removal between the check and the wait still
/// wakes it. Thread rules: use from one thread.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& directory);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  /// True as soon as `condition` holds; false when it still does not at the timeout.
  bool waitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int fd_ = -1;
};

}  // namespace mev::testing
