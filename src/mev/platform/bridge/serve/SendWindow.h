#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace mev::platform::bridge {

/// The bound of one page's outgoing queue: counts the bytes of the messages queued for the page
/// and not yet written to its socket, and makes senders wait while the count is at the bound.
/// So a page that does not read holds at most the bound plus one message per waiting sender,
/// however much its calls produce.
///
///   SendWindow window(64 << 20);
///   window.enter(message.size());   // waits while 64 MiB or more are queued
///   ... written ...
///   window.leave(message.size());   // wakes a waiting sender
///   window.close();                 // the page is gone: waiting senders return false at once
///
/// Each message also counts `messageOverhead` bytes, so that many small messages cannot hold
/// much more memory than the bound says.
/// Thread rules: every member from any thread.
class SendWindow {
 public:
  static constexpr std::size_t defaultBound = std::size_t{64} << 20;
  static constexpr std::size_t messageOverhead = 128;

  explicit SendWindow(std::size_t bound = defaultBound) : bound_(bound) {}

  /// Waits until less than the bound is queued, then counts the message in; false once closed
  /// (the message is then to be dropped).
  bool enter(std::size_t bytes);
  /// Counts the message in at once, bound or not; false once closed.
  bool enterWithoutWaiting(std::size_t bytes);
  /// Waits like `enter`, or only until `ready()` holds (checked whenever a message leaves),
  /// whichever comes first, then counts the message in; false once closed. For a sender whose
  /// wait must not depend on the messages queued behind its own.
  bool enter(std::size_t bytes, const std::function<bool()>& orReady);
  /// A message counted in has been written or dropped.
  void leave(std::size_t bytes);
  /// Ends every wait; later `enter` calls return false.
  void close();

  std::size_t queued() const;

 private:
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t queued_ = 0;
  bool closed_ = false;
};

}  // namespace mev::platform::bridge
