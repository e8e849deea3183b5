#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRDoneRanges.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRPartialDownloads.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferControl.h"
#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/ByteRangeTarget.h"
#include "mev/platform/net/DelayedQueue.h"
#include "mev/platform/net/DownloadTaskOptions.h"
#include "mev/platform/net/PreallocatedFile.h"
#include "mev/platform/net/URLRequest.h"
#include "mev/platform/net/URLSession.h"
#include "mev/platform/net/URLSessionConfiguration.h"
#include "mev/platform/net/URLSessionDelegate.h"
#include "mev/platform/net/URLSessionTask.h"

namespace mev {

/// One attempt of a download in up to `control.segments` ranges at once.
///
/// The first request goes out as it would without segments. When its answer is a 200 with a
/// length, `Accept-Ranges: bytes` and a validator (a strong ETag, else Last-Modified), its body
/// becomes the first range, [0, length), of a file allocated at full length, and that range is
/// split in halves (the largest range still running each time) until `segments` run, each of the
/// others asked with `Range` and `If-Range` on one session of its own. When a range ends, the
/// largest one still running is split again, so that no connection idles while another has far
/// to go; no range is split below `leastRange` per half. Any other answer is the plain download's
/// (`plain`, the delegate it would have had), as if there were no segments.
///
/// A range that fails is asked again from its first missing byte, alone, after the waits of
/// `control.retry` (counted per range); once its retries are spent the download fails with its
/// failure, the other ranges cancelled, and the stream is not retried as a whole. A range answer
/// that does not agree (no 206, another range, total or validator) drops everything and starts
/// the download over from zero (`sendStartOver`). Progress counts the bytes of every range. Once
/// every range is in, "checksum" is checked over the whole file, which is then renamed over the
/// destination.
///
/// With "resume" the file is the destination's segments file and the ranges done are recorded
/// beside it whenever a range ends and when the download stops (`MEVFLTRPartialDownloads`); a
/// later attempt with those records asks only for what is missing (`resumeKept`).
///
/// Thread rules: callbacks come from the first task's session queue, the ranges' session queue,
/// the loop thread (the range hooks) and the waits; state is locked, and the publisher is sent
/// to one call at a time.
class MEVFLTRSegmentedDownload : public std::enable_shared_from_this<MEVFLTRSegmentedDownload> {
 public:
  static constexpr std::int64_t leastRange = 32 * 1024;

  struct Setup {
    platform::net::URLSessionConfiguration configuration;
    platform::URL serverURL;
    platform::URL destination;
    MEVFLTRTransferControl control;
    std::shared_ptr<const MEVFLTRPartialDownloads> partials;
    std::shared_ptr<const platform::FileManager> fileManager;
    std::weak_ptr<platform::net::DelayedQueue> waits;
    /// Hands a session to the owner, whose end cancels it.
    std::function<void(std::shared_ptr<platform::net::URLSession>)> keep;
  };

  MEVFLTRSegmentedDownload(Setup setup, std::shared_ptr<MEVFLTRPublisher> publisher)
      : setup_(std::move(setup)), publisher_(std::move(publisher)) {}

  /// With ranges recorded for the destination: starts those still missing of `request` and gives
  /// the task of the first (null when nothing was missing and the file has gone into place);
  /// absent when nothing usable is recorded.
  std::optional<std::shared_ptr<platform::net::URLSessionTask>> resumeKept(
      const platform::net::URLRequest& request);
  /// The delegate of the first request: `plain` until its answer allows ranges.
  std::shared_ptr<platform::net::URLSessionDelegate> firstDelegate(
      std::shared_ptr<platform::net::URLSessionDelegate> plain);
  /// The range hook of the first request's options.
  std::function<platform::Result<std::shared_ptr<platform::net::ByteRangeTarget>>(
      const platform::net::HTTPURLResponse&)>
  firstAnswerHook();
  /// The first request's task, made and not resumed yet.
  void setFirstTask(std::shared_ptr<platform::net::URLSessionTask> task,
                    platform::net::URLRequest request);
  /// Stops every range; the stream then ends with a failure (the transfer's cancel).
  void cancel();

 private:
  class FirstDelegate;
  class RangeDelegate;

  struct Segment {
    std::uint64_t id = 0;
    std::shared_ptr<platform::net::ByteRangeTarget> target;
    std::int64_t askedLast = 0;                           // the last byte its request asked for
    std::shared_ptr<platform::net::URLSessionTask> task;  // null while it waits for a retry
    int retries = 0;
  };

  bool isSegmented() const;
  platform::Result<std::shared_ptr<platform::net::ByteRangeTarget>> firstAnswer(
      const platform::net::HTTPURLResponse& answer);
  platform::Result<std::shared_ptr<platform::net::PreallocatedFile>> allocate(std::int64_t total);
  /// Starts ranges for what no range covers, then splits the largest, until `segments` run.
  void fill();
  void startRange(Segment& segment, std::int64_t first, std::int64_t end);
  platform::Result<std::shared_ptr<platform::net::ByteRangeTarget>> rangeAnswer(
      std::uint64_t id, const platform::net::HTTPURLResponse& answer);
  void rangeEnded(const platform::net::URLSessionTask& task,
                  const std::optional<platform::AnyError>& error);
  void retryRange(std::uint64_t id);
  MEVFLTRException failureOf(const platform::net::URLSessionTask& task,
                             const std::optional<platform::AnyError>& error) const;
  std::vector<Segment>::iterator segmentOf(const platform::net::URLSessionTask& task);
  std::vector<Segment>::iterator segmentNamed(std::uint64_t id);
  void cancelRunning(std::unique_lock<std::mutex>& lock);
  /// Ends the download once no range is left: the lock is given up first.
  void endIfIdle(std::unique_lock<std::mutex>& lock);
  void remember() const;
  void keepOrDrop();
  void drop();
  void complete();
  std::optional<std::string> digestOfFile() const;
  void progress();
  void publishEnd(const std::function<void()>& send);

  const Setup setup_;
  const std::shared_ptr<MEVFLTRPublisher> publisher_;

  mutable std::mutex mutex_;
  bool segmented_ = false;
  bool cancelled_ = false;
  bool contradicted_ = false;  // a range answer that does not agree: start over
  bool ended_ = false;
  std::optional<MEVFLTRException> failure_;
  std::shared_ptr<platform::net::URLSessionTask> firstTask_;
  std::optional<platform::net::URLRequest> rangeRequest_;  // what each range asks, less its range
  std::shared_ptr<platform::net::PreallocatedFile> file_;
  MEVFLTRDoneRanges done_;
  int status_ = 200;
  MEVFLTRPublisher::Headers headers_;
  std::vector<Segment> segments_;
  std::uint64_t nextId_ = 0;
  std::shared_ptr<platform::net::URLSession> rangeSession_;

  // Set by `cancel` even once the ranges have ended: the digest of the whole file stops.
  std::atomic<bool> stopDigest_{false};

  std::mutex publishing_;
  std::int64_t lastProgress_ = -1;
  bool endPublished_ = false;
};

}  // namespace mev
