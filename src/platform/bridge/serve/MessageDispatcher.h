#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace mev::platform::bridge {

/// One thread that runs jobs one at a time, in the order they were posted: the thread on which
/// the browser transport hands over a page's channel and delivers its incoming messages, so that
/// the bridge sees the calls of each page on one calling thread of its own, as it does over stdio.
///
/// Thread rules: `post` from any thread. The destructor runs the jobs already posted, then
/// joins; when it runs on the worker itself (a job dropped the last reference), it lets the
/// worker finish on its own instead.
class MessageDispatcher {
 public:
  MessageDispatcher();
  ~MessageDispatcher();
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  void post(std::function<void()> job);
  /// Waits until every job posted before has run; returns at once on the worker itself.
  void drain();

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::thread worker_;
};

}  // namespace mev::platform::bridge
