/*
 * Keeps one entry per transfer, from `reserve` before it starts to `release` when it ends, and
 * refuses a second entry with the same id or destination. `attach` adds the transfer object in
 * between, so an entry can exist with nothing to cancel yet; a cancel in that gap is noted by slot
 * and carried out by `attach`. The lock guards the tables, while cancels run after it is let go.
 */
#include "mev/FileTransferPlugin/RunningTransfers.h"

#include <vector>

namespace mev {

std::optional<RunningTransfers::Slot> RunningTransfers::reserve(
    const std::optional<std::string>& id) {
  auto slot = reserve(id, std::nullopt);
  if (!slot) return std::nullopt;
  return *slot;
}

std::expected<RunningTransfers::Slot, RunningTransfers::Refusal> RunningTransfers::reserve(
    const std::optional<std::string>& id, const std::optional<std::string>& destination,
    std::shared_ptr<platform::net::ResumableDestinations> hostWide) {
  std::lock_guard lock(mutex_);
  for (const auto& [slot, entry] : entries_) {
    // Two transfers without an id never clash, as an empty `id` skips this test.
    if (id && entry.id == id) return std::unexpected(Refusal::id);
    if (destination && entry.destination == destination) {
      return std::unexpected(Refusal::destination);
    }
  }
  // An entry with `claimedIn` set therefore has a destination too, which `release` and the
  // destructor rely on when they dereference it.
  if (!destination) hostWide.reset();
  // Claimed last, so a refusal above leaves no claim behind to undo.
  if (hostWide && !hostWide->claim(*destination)) return std::unexpected(Refusal::destination);
  const Slot slot = ++next_;
  entries_.emplace(slot, Entry{id, nullptr, destination, std::move(hostWide)});
  return slot;
}

RunningTransfers::~RunningTransfers() {
  for (const auto& [slot, entry] : entries_) {
    if (entry.claimedIn) entry.claimedIn->release(*entry.destination);
  }
}

void RunningTransfers::attach(Slot slot, std::shared_ptr<MEVFLTRControlledTransfer> transfer) {
  bool cancelNow = false;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(slot);
    if (found == entries_.end()) return;  // its stream has ended already
    found->second.transfer = transfer;
    cancelNow = cancelledEarly_.erase(slot) > 0;
  }
  // Outside the lock, because a `release` reached from the cancel would need `mutex_` as well.
  if (cancelNow) transfer->cancel();
}

void RunningTransfers::release(Slot slot) {
  // Declared before the lock so that it is destroyed after it: if this is the last reference, the
  // transfer's destructor runs with `mutex_` free.
  std::shared_ptr<MEVFLTRControlledTransfer> released;
  std::lock_guard lock(mutex_);
  auto found = entries_.find(slot);
  if (found == entries_.end()) return;
  released = std::move(found->second.transfer);
  if (found->second.claimedIn) found->second.claimedIn->release(*found->second.destination);
  entries_.erase(found);
  cancelledEarly_.erase(slot);
}

bool RunningTransfers::cancel(const std::string& id, bool terminate) {
  std::shared_ptr<MEVFLTRControlledTransfer> transfer;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.begin();
    while (found != entries_.end() && found->second.id != id) ++found;
    if (found == entries_.end()) return false;
    transfer = found->second.transfer;
    // Not started yet: it is stopped as soon as it is.
    if (!transfer) {
      cancelledEarly_.insert(found->first);
      return true;
    }
  }
  return transfer->cancel(terminate);
}

void RunningTransfers::cancelAll() {
  std::vector<std::shared_ptr<MEVFLTRControlledTransfer>> transfers;
  {
    std::lock_guard lock(mutex_);
    for (auto& [slot, entry] : entries_) {
      if (entry.transfer) {
        transfers.push_back(entry.transfer);
      } else {
        cancelledEarly_.insert(slot);
      }
    }
  }
  for (const auto& transfer : transfers) transfer->cancel();
}

}  // namespace mev
