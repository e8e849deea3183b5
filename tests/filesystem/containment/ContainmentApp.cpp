/*
 * Runs the request and answer exchange with one host process over JSON messages. The constructor
 * blocks until the host reports "ready"; after that each call sends a numbered request and reads
 * messages until the final result with that number arrives.
 */
#include "ContainmentApp.h"

#include <algorithm>
#include <stdexcept>

namespace mev::testing {

ContainmentApp::ContainmentApp(const ContainmentSandbox& sandbox) : process_(sandbox.startHost()) {
  auto ready = process_->nextMessage();
  if (!ready || ready->value("type", "") != "ready") {
    throw std::runtime_error("mev-app did not start: " + process_->stderrText());
  }
}

CallOutcome ContainmentApp::call(const std::string& method, const nlohmann::json& options,
                                 std::chrono::milliseconds timeout) {
  const std::string id = std::to_string(nextId_++);
  nlohmann::json line{{"type", "call"},
                      {"callbackId", id},
                      {"pluginId", "Filesystem"},
                      {"methodName", method},
                      {"options", options}};
  CallOutcome outcome;
  if (!process_->send(line.dump(), timeout)) return outcome;
  // One deadline covers the whole wait, so a stream of events or chunks cannot prolong it; chunks
  // gathered before it passes stay in the outcome.
  auto deadline = MevAppProcess::Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      MevAppProcess::Clock::now());
    auto message = process_->nextMessage(std::max(left, std::chrono::milliseconds(0)));
    if (!message) return outcome;
    if (message->value("type", "") != "result" || message->value("callbackId", "") != id) {
      continue;  // events, or a stray result: not this call's
    }
    bool success = message->value("success", false);
    // A successful result with keepAlive is one chunk of a stream; a failed one ends the call even
    // if keepAlive is set.
    if (success && message->value("keepAlive", false)) {
      outcome.chunks += message->value("data", nlohmann::json::object()).value("data", "");
      continue;
    }
    outcome.answered = true;
    outcome.success = success;
    if (message->contains("data")) outcome.data = (*message)["data"];
    // An "error" of null would make value() throw below, hence the is_object() test.
    if (const auto error = message->value("error", nlohmann::json::object()); error.is_object()) {
      outcome.message = error.value("message", "");
      outcome.code = error.value("code", "");
    }
    return outcome;
  }
}

}  // namespace mev::testing
