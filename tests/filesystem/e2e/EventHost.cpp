/*
 * Waits for events and call results over one message stream without losing either to the other.
 * Messages passed over while a result was awaited are searched for events first, then new messages
 * are read until the deadline. Final results met on the way are stored by call id, and resultOf
 * looks there before it asks the host.
 */
#include "EventHost.h"

namespace mev::testing {

// skippedSeen_ counts the skipped messages already looked at, so repeated calls never queue one
// event twice. This relies on the list only growing at its end.
void EventHost::takeSkipped() {
  const auto& skipped = host_.process().skippedMessages();
  for (; skippedSeen_ < skipped.size(); ++skippedSeen_) {
    if (skipped[skippedSeen_].value("type", "") == "event")
      events_.push_back(skipped[skippedSeen_]);
  }
}

nlohmann::json EventHost::resultOf(const std::string& id) {
  if (auto found = results_.find(id); found != results_.end()) {
    nlohmann::json result = std::move(found->second);
    results_.erase(found);
    return result;
  }
  return host_.resultOf(id);
}

nlohmann::json EventHost::nextEvent(const std::string& eventName, const Match& match,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    takeSkipped();
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it).value("eventName", "") == eventName && match((*it)["data"])) {
        nlohmann::json data = (*it)["data"];
        // Events older than the match go too, so a later call sees only what came after it.
        events_.erase(events_.begin(), it + 1);
        return data;
      }
    }
    events_.clear();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    auto message = host_.process().nextMessage(left);
    if (!message) return nullptr;
    const std::string type = message->value("type", "");
    if (type == "event") {
      events_.push_back(std::move(*message));
    } else if (type == "result" && !message->value("keepAlive", false)) {
      results_[message->value("callbackId", "")] = std::move(*message);
    }
  }
}

}  // namespace mev::testing
