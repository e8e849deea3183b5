/*
 * Turns one download session's callbacks into progress reports and a handler call with the
 * outcome. Progress goes through didWriteData to the emitter; the finished file then goes to the
 * handler from didFinishDownloadingTo, and the completion callback calls the handler only when it
 * carries an error.
 */
#include "mev/FilesystemPlugin/ProgressDelegate.h"

#include "mev/platform/foundation/Clock.h"
#include "mev/platform/net/URLSessionDownloadTask.h"

namespace mev {

namespace {

constexpr double throttleSeconds = 0.1;

}  // namespace

ProgressDelegate::ProgressDelegate(Handler handler, Emitter emitter, Clock clock)
    : handler(std::move(handler)), emitter(std::move(emitter)), clock_(std::move(clock)) {}

double ProgressDelegate::now() const {
  return clock_ ? clock_() : platform::wallClockNow();
}

void ProgressDelegate::didWriteData(platform::net::URLSession&,
                                    platform::net::URLSessionDownloadTask&, std::int64_t,
                                    std::int64_t totalBytesWritten,
                                    std::int64_t totalBytesExpectedToWrite) {
  double time = now();
  if (totalBytesExpectedToWrite < 1) {
    emitter(totalBytesWritten, 0);
  } else {
    // A dropped report returns before the time is stored, so the gap is measured from the last
    // report sent: after one at 5.00, 5.05 is dropped and 5.12 passes.
    if (time - lastEmitTimestamp < throttleSeconds) return;
    emitter(totalBytesWritten, totalBytesExpectedToWrite);
  }
  lastEmitTimestamp = time;
}

void ProgressDelegate::didFinishDownloadingTo(platform::net::URLSession&,
                                              platform::net::URLSessionDownloadTask& downloadTask,
                                              const platform::URL& location) {
  downloadLocation = location;
  // The task has no error before it completes; the file is gone once this returns.
  handler(location, downloadTask.response(), std::nullopt);
}

void ProgressDelegate::didCompleteWithError(platform::net::URLSession&,
                                            platform::net::URLSessionTask& task,
                                            std::optional<platform::AnyError> error) {
  if (!error) return;  // success was handled when the file arrived
  // The location is absent here unless the file had arrived before the error.
  handler(downloadLocation, task.response(), std::move(error));
}

}  // namespace mev
