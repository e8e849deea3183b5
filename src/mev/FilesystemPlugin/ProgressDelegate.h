#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/HTTPURLResponse.h"
#include "mev/platform/net/URLSessionDelegate.h"

namespace mev {

/// The session delegate of one legacy download with progress: reports the bytes written through
/// the emitter, at most one report per 0.1 s of wall-clock time while the length is known (the
/// first always goes out), every one while it is not; then hands the downloaded file, or the
/// failure, to `handler`.
///
///   expected 100: written 10 at t=5.00 => emit(10, 100);  20 at t=5.05 => nothing;
///                 30 at t=5.10 => emit(30, 100)
///   expected -1:  written 10, 20 (same instant)  => emit(10, 0), emit(20, 0)
///
/// Thread rules: the callbacks run on the session's serial queue, one at a time;
/// `lastEmitTimestamp` and `downloadLocation` are touched only there.
class ProgressDelegate final : public platform::net::URLSessionDelegate {
 public:
  /// (bytes written so far, total expected or 0 when unknown)
  using Emitter = std::function<void(std::int64_t bytes, std::int64_t contentLength)>;
  /// (download location, response, error)
  using Handler = std::function<void(std::optional<platform::URL>,
                                     std::shared_ptr<const platform::net::HTTPURLResponse>,
                                     std::optional<platform::AnyError>)>;
  /// Seconds since 1970.
  using Clock = std::function<double()>;

  /// `clock` is the wall clock unless a test sets another.
  ProgressDelegate(Handler handler, Emitter emitter, Clock clock = {});

  void didWriteData(platform::net::URLSession& session,
                    platform::net::URLSessionDownloadTask& downloadTask, std::int64_t bytesWritten,
                    std::int64_t totalBytesWritten,
                    std::int64_t totalBytesExpectedToWrite) override;
  void didFinishDownloadingTo(platform::net::URLSession& session,
                              platform::net::URLSessionDownloadTask& downloadTask,
                              const platform::URL& location) override;
  void didCompleteWithError(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                            std::optional<platform::AnyError> error) override;

  Handler handler;
  std::optional<platform::URL> downloadLocation;
  Emitter emitter;
  double lastEmitTimestamp = 0;

 private:
  double now() const;

  Clock clock_;
};

}  // namespace mev
