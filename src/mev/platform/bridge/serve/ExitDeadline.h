#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mev::platform::bridge {

/// A bound on the host's own ending once a signal has asked for it. `arm` starts a thread that
/// runs `expire` (which ends the process) after `grace`, unless the destructor comes first: a call
/// that runs on meanwhile (a long read on the calling thread, a client that does not read its
/// results) cannot keep the host alive, while an ending that finishes in time stays in order.
///
///   ExitDeadline deadline;
///   deadline.arm(std::chrono::seconds(1), [] { std::_Exit(0); });   // on the signal
///   ...                                                             // the orderly end
///   // deadline goes: the ending was in time
///
/// Thread rules: `arm` from any thread, at most once; destroy from a thread other than its own.
class ExitDeadline {
 public:
  ExitDeadline() = default;
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

  void arm(std::chrono::milliseconds grace, std::function<void()> expire);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace mev::platform::bridge
