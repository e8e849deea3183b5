#pragma once

namespace mev::platform::bridge {

/// Waiting for SIGINT or SIGTERM, for `mev-app`: `--serve` runs until it is told to end, and
/// `--stdio` ends its window in order before it dies of the signal.
///
/// `block` must run in main before any thread starts, so that every thread inherits the
/// blocked mask and the signals are left for `wait`. Thread rules: `wait` from one thread.
class TerminationSignal {
 public:
  static void block();
  /// Returns the signal number once SIGINT or SIGTERM has arrived.
  static int wait();
  /// Sends SIGTERM to this process, to end a `wait`.
  static void raise();
  /// Ends the process as `signal` ends it by default (its exit status is the signal's), once
  /// the host has done its own ending.
  [[noreturn]] static void endWithDefaultAction(int signal);
};

}  // namespace mev::platform::bridge
