#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "mev/BridgeContract/JsValue.h"
#include "mev/FilesystemPlugin/BackgroundWorkers.h"
#include "mev/FilesystemPlugin/RunningOperations.h"

namespace mev {

/// The count of an extraction or a compression: entries and bytes so far, sent as progress
/// events {"id", "entries", "bytes", "totalBytes"} at most `eventsPerSecond` times a second when
/// the call gave an "id", and whether the work is to stop (cancelled, or the window ended).
///
///   ArchiveProgress progress("extractProgress", "job-1", emit, flag, workers, 4096);
///   progress.addBytes(1024);   // an event, unless one went out less than 100 ms ago
///   progress.stopped()         // true once "cancel" {id "job-1"} came
///
/// Thread rules: use from the one worker that runs the operation.
class ArchiveProgress {
 public:
  using Emit = std::function<void(const std::string& eventName, JsObject data)>;
  static constexpr int eventsPerSecond = 10;

  ArchiveProgress(std::string eventName, std::optional<std::string> id, Emit emit,
                  RunningOperations::Flag cancelled, const BackgroundWorkers& workers,
                  std::int64_t totalBytes);

  bool stopped() const;
  bool cancelled() const;
  void addEntry();
  void addBytes(std::uint64_t bytes);
  std::int64_t entries() const { return entries_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  void report();

  const std::string eventName_;
  const std::optional<std::string> id_;
  const Emit emit_;
  const RunningOperations::Flag cancelled_;
  const BackgroundWorkers& workers_;
  const std::int64_t totalBytes_;
  std::int64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastEvent_;
};

}  // namespace mev
