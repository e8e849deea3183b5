/*
 * Drives a mev-app process through JSON messages, one call at a time. Construction consumes the
 * host's "ready" message; after that, call() sends one line and reads messages until the final
 * result with its own callback id arrives or the time runs out.
 */
#include "StdioHost.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace mev::testing {

StdioHost::StdioHost(const TempContainer& container)
    : StdioHost(std::make_unique<MevAppProcess>(container)) {}

StdioHost::StdioHost(std::unique_ptr<MevAppProcess> process) : process_(std::move(process)) {
  if (!process_) throw std::invalid_argument("StdioHost needs a started host");
  // The ready message must be the first one read, which is why the process has to be handed over
  // unread.
  auto ready = process_->nextMessage();
  if (!ready || ready->value("type", "") != "ready") {
    throw std::runtime_error("mev-app did not start: " + process_->stderrText());
  }
}

CallAnswer StdioHost::call(const std::string& pluginId, const std::string& method,
                           const nlohmann::json& options, std::chrono::milliseconds timeout) {
  // A fresh id per call lets a late result of a timed-out call be told from the current one.
  const std::string id = std::to_string(nextId_++);
  nlohmann::json line{{"type", "call"},
                      {"callbackId", id},
                      {"pluginId", pluginId},
                      {"methodName", method},
                      {"options", options}};
  CallAnswer answer;
  if (!process_->send(line.dump(), timeout)) return answer;
  // One deadline covers the whole exchange, so a stream of events or chunks cannot extend the
  // wait.
  const auto deadline = MevAppProcess::Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      MevAppProcess::Clock::now());
    // Past the deadline the remainder is negative and is raised to zero.
    auto message = process_->nextMessage(std::max(left, std::chrono::milliseconds(0)));
    // Chunks gathered so far stay in the unanswered result.
    if (!message) return answer;
    if (message->value("type", "") != "result" || message->value("callbackId", "") != id) {
      continue;  // events, or a stray result: not this call's
    }
    const bool success = message->value("success", false);
    // Only successful keep-alive results are chunks; a failure ends the call even if it is marked
    // keepAlive.
    if (success && message->value("keepAlive", false)) {
      answer.chunks += message->value("data", nlohmann::json::object()).value("data", "");
      continue;
    }
    answer.answered = true;
    answer.success = success;
    if (success) {
      answer.data = message->value("data", nlohmann::json());
    } else if (const auto error = message->value("error", nlohmann::json::object());
               error.is_object()) {
      // An error that is not an object leaves message, code and data untouched.
      answer.message = error.value("message", "");
      answer.code = error.value("code", "");
      answer.data = error.value("data", nlohmann::json());
    }
    return answer;
  }
}

}  // namespace mev::testing
