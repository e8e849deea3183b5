#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "mev/MEVFileTransferLib/MEVFLTRControlledTransfer.h"
#include "mev/platform/net/ResumableDestinations.h"

namespace mev {

/// The running transfers of one plug-in (one window), by the caller's id where one was given, so
/// that "cancel" and the window's closing can stop them.
///
///   auto slot = running.reserve("a");      // absent: a transfer with id "a" is running
///   running.reserve(std::nullopt, "/C/Documents/f.bin")   // a resumable download to it
///   => Refusal::destination while another resumable download to that file runs
///   running.attach(*slot, transfer);       // dropped at once when released already
///   running.cancel("a")                    => true (the transfer was told to stop)
///   running.release(*slot);                // its stream has ended
///
/// Thread rules: every operation from any thread. Transfers are told to stop outside the lock.
class RunningTransfers {
 public:
  using Slot = std::uint64_t;

  enum class Refusal { id, destination };

  /// A slot for a new transfer; absent when `id` is held by a running transfer.
  [[nodiscard]] std::optional<Slot> reserve(const std::optional<std::string>& id);
  /// A slot for a new transfer that, when `destination` is given, is a resumable download to that
  /// path: refused while `id` is held or another resumable download to it runs (they would share
  /// its partial data), here or, when `hostWide` is given, in any window that shares it.
  [[nodiscard]] std::expected<Slot, Refusal> reserve(
      const std::optional<std::string>& id, const std::optional<std::string>& destination,
      std::shared_ptr<platform::net::ResumableDestinations> hostWide = nullptr);
  void attach(Slot slot, std::shared_ptr<MEVFLTRControlledTransfer> transfer);
  void release(Slot slot);
  /// Stops the running transfer with `id`; false when there is none. With `terminate`, the
  /// transfer's terminate step runs too (a transfer not started yet is only stopped).
  bool cancel(const std::string& id, bool terminate = false);
  /// Stops every running transfer.
  void cancelAll();

  RunningTransfers() = default;
  RunningTransfers(const RunningTransfers&) = delete;
  RunningTransfers& operator=(const RunningTransfers&) = delete;
  /// Destinations still claimed host-wide are let go of.
  ~RunningTransfers();

 private:
  struct Entry {
    std::optional<std::string> id;
    std::shared_ptr<MEVFLTRControlledTransfer> transfer;
    std::optional<std::string> destination;
    std::shared_ptr<platform::net::ResumableDestinations> claimedIn;  // holds `destination`
  };

  mutable std::mutex mutex_;
  Slot next_ = 0;
  std::map<Slot, Entry> entries_;
  std::set<Slot> cancelledEarly_;
};

}  // namespace mev
