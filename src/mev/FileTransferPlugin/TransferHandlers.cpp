/*
 * Builds the callbacks that carry a transfer's stream back to the page: progress values become
 * throttled events, the complete value resolves the call and a failed end rejects it. The
 * callbacks hold this object through shared_from_this, so it must be owned by a shared_ptr before
 * they are made. One throttle time serves all transfers of the object, so transfers running side
 * by side compete for the same progress window. A transfer's slot is let go before its call is
 * settled.
 */
#include "mev/FileTransferPlugin/TransferHandlers.h"

#include <utility>

#include "mev/FileTransferPlugin/SendError.h"
#include "mev/platform/streams/Sink.h"

namespace mev {

namespace {

JsObject headerObject(const MEVFLTRTransferComplete::Headers& headers) {
  JsObject object;
  for (const auto& [name, value] : headers) object[name] = value;
  return object;
}

// An upload that yielded an uploadURL answers with url and bytes but no headers; other uploads
// answer with bytesSent and headers. The response code is sent as text, 200 as "200", and a
// missing body as an empty string.
JsObject resolution(Action type, const std::string& path, const MEVFLTRTransferComplete& data) {
  if (type == Action::download) return {{"path", path}};
  if (data.uploadURL) {
    return {{"url", *data.uploadURL},
            {"bytes", data.totalBytes},
            {"responseCode", std::to_string(data.responseCode)},
            {"response", data.responseBody.value_or("")}};
  }
  return {{"bytesSent", data.totalBytes},
          {"responseCode", std::to_string(data.responseCode)},
          {"response", data.responseBody.value_or("")},
          {"headers", headerObject(data.headers)}};
}

}  // namespace

// The throttle counts from construction, so ongoing values in the first 0.1 seconds are held back.
// clock_ must stay declared before lastProgressReportTime_, whose initializer calls it.
TransferHandlers::TransferHandlers(std::weak_ptr<Bridge> bridge, std::string scriptName,
                                   MediaClock clock)
    : bridge_(std::move(bridge)),
      scriptName_(std::move(scriptName)),
      clock_(std::move(clock)),
      lastProgressReportTime_(clock_()) {}

TransferHandlers::ValueHandler TransferHandlers::valueHandler(
    std::shared_ptr<PluginCall> call, Action type, std::string url, std::string path,
    bool shouldTrackProgress, std::optional<std::string> id,
    std::optional<RunningTransfers::Slot> slot) {
  return [self = shared_from_this(), call = std::move(call), type, url = std::move(url),
          path = std::move(path), shouldTrackProgress, id = std::move(id),
          slot](const MEVFLTRTransferResult& result) {
    if (const MEVFLTRProgressStatus* status = result.status()) {
      // Tracking is tested first so that an untracked transfer does not use up the window of the
      // others.
      if (!shouldTrackProgress || !self->claimProgressReport()) return;
      self->emitProgress(actionName(type), url, status->bytes, status->contentLength,
                         status->lengthComputable, id);
      return;
    }
    const MEVFLTRTransferComplete& data = *result.data();
    if (shouldTrackProgress) {
      // The final event is never throttled; it still opens a new window for the others.
      self->lastProgressReportTime_.store(self->clock_());
      // The total stands for both counts, so a transfer of 500 bytes ends as 500 of 500 even if
      // its length was not computable before.
      self->emitProgress(actionName(type), url, data.totalBytes, data.totalBytes, true, id);
    }
    // The id is free again by the time the caller learns the result.
    if (slot) self->running_.release(*slot);
    call->resolve(resolution(type, path, data));
  };
}

TransferHandlers::CompletionHandler TransferHandlers::completionHandler(
    std::shared_ptr<PluginCall> call, std::string source, std::string target,
    std::optional<RunningTransfers::Slot> slot) {
  return [self = shared_from_this(), call = std::move(call), source = std::move(source),
          target = std::move(target), slot](const platform::streams::Completion& completion) {
    // After a complete value this is the second release of the same slot, so release has to accept
    // one that was let go already. On failure it is the only one.
    if (slot) self->running_.release(*slot);
    if (const platform::AnyError* error = completion.error()) {
      sendError(*call, *error, source, target);
    }
  };
}

void TransferHandlers::subscribe(MEVFLTRPublisher& publisher, ValueHandler onValue,
                                 CompletionHandler onEnd) {
  // The id is taken before sink runs, because the end callback needs it and may run before there
  // is a handle to insert.
  const SubscriptionHandles::Id id = cancellables_.reserve();
  auto handle = platform::streams::sink<MEVFLTRTransferResult>(
      publisher,
      [self = shared_from_this(), onEnd = std::move(onEnd),
       id](platform::streams::Completion completion) {
        // The release comes last, since it can destroy the handle that keeps this subscription
        // alive.
        onEnd(std::move(completion));
        self->cancellables_.release(id);
      },
      std::move(onValue));
  cancellables_.insert(id, std::move(handle));
}

bool TransferHandlers::claimProgressReport() {
  const double now = clock_();
  double last = lastProgressReportTime_.load();
  // A lost exchange means another transfer's event went out meanwhile; look again with its time.
  while (now - last >= progressUpdateInterval) {
    // A failed exchange loads the stored time into last. If two threads both saw 5.00 and try at
    // 5.12, one wins; the other now compares 5.12 with 5.12 and gives up.
    if (lastProgressReportTime_.compare_exchange_weak(last, now)) return true;
  }
  return false;
}

void TransferHandlers::emitProgress(const std::string& type, const std::string& url,
                                    std::int64_t bytes, std::int64_t contentLength,
                                    bool lengthComputable,
                                    const std::optional<std::string>& id) const {
  JsObject payload{{"type", type},
                   {"url", url},
                   {"bytes", bytes},
                   {"contentLength", contentLength},
                   {"lengthComputable", lengthComputable}};
  if (id) payload["id"] = *id;
  // The bridge is held weakly, so a handler that outlives it drops the event.
  if (auto bridge = bridge_.lock()) bridge->emitEvent(scriptName_, "progress", std::move(payload));
}

}  // namespace mev
