/*
 * Adds up the entries and bytes of one operation, passes the running totals to an emitter, and
 * tells the worker whether to stop. Both counters go through report, which limits how often events
 * leave.
 */
#include "mev/FilesystemPlugin/ArchiveProgress.h"

#include <utility>

namespace mev {

ArchiveProgress::ArchiveProgress(std::string eventName, std::optional<std::string> id, Emit emit,
                                 RunningOperations::Flag cancelled,
                                 const BackgroundWorkers& workers, std::int64_t totalBytes)
    : eventName_(std::move(eventName)),
      id_(std::move(id)),
      emit_(std::move(emit)),
      cancelled_(std::move(cancelled)),
      workers_(workers),
      totalBytes_(totalBytes) {}

bool ArchiveProgress::cancelled() const {
  return cancelled_ && cancelled_->load();
}

bool ArchiveProgress::stopped() const {
  return cancelled() || workers_.isStopping();
}

void ArchiveProgress::addEntry() {
  ++entries_;
  report();
}

void ArchiveProgress::addBytes(std::uint64_t bytes) {
  bytes_ += bytes;
  report();
}

void ArchiveProgress::report() {
  if (!id_ || !emit_) return;
  const auto now = std::chrono::steady_clock::now();
  constexpr auto interval = std::chrono::milliseconds(1000 / eventsPerSecond);
  // An update within 100 ms (1000 / 10) of the last event is dropped, not queued: updates at 0, 40
  // and 110 ms give events at 0 and 110, the second carrying the full totals.
  if (lastEvent_ && now - *lastEvent_ < interval) return;
  lastEvent_ = now;
  emit_(eventName_, JsObject{{"id", *id_},
                             {"entries", entries_},
                             {"bytes", static_cast<std::int64_t>(bytes_)},
                             {"totalBytes", totalBytes_}});
}

}  // namespace mev
