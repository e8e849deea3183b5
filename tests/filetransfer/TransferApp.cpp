/*
 * Drives a host process by JSON messages and sorts what comes back by callbackId. A call goes out
 * through `start`, which numbers it and notes the time; `finish` then reads until that id has its
 * result. Messages read on the way to something else wait in `pending_`, which the later reads
 * look through before they ask the process for more. Ids count up from 1 in step with `sentAt_`,
 * so both must grow together.
 */
#include "TransferApp.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace mev::testing {

const nlohmann::json& TransferApp::Outcome::data() const {
  // Static, so the reference given back stays valid when the message lacks the key. The `contains`
  // checks are needed because `[]` on a const json must not be used with an absent key.
  static const nlohmann::json none;
  if (resolved()) return result.contains("data") ? result["data"] : none;
  return result.contains("error") ? result["error"] : none;
}

TransferApp::TransferApp(const TempContainer& container) : process_(container) {
  auto ready = process_.nextMessage();
  EXPECT_TRUE(ready && (*ready)["type"] == "ready") << process_.stderrText();
  if (ready) ready_ = *ready;
}

nlohmann::json TransferApp::toJson(const JsValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        // Arrays and objects recurse item by item; the other alternatives go straight to a json
        // constructor.
        if constexpr (std::is_same_v<T, JsArray>) {
          nlohmann::json array = nlohmann::json::array();
          for (const auto& item : v) array.push_back(toJson(item));
          return array;
        } else if constexpr (std::is_same_v<T, JsObject>) {
          nlohmann::json object = nlohmann::json::object();
          for (const auto& [key, item] : v) object[key] = toJson(item);
          return object;
        } else {
          return nlohmann::json(v);
        }
      },
      value.storage());
}

std::string TransferApp::start(const std::string& method, const JsObject& options) {
  const std::string id = std::to_string(nextId_++);
  const nlohmann::json line{{"type", "call"},
                            {"callbackId", id},
                            {"pluginId", "FileTransfer"},
                            {"methodName", method},
                            {"options", toJson(JsValue(options))}};
  sentAt_.push_back(Clock::now());
  EXPECT_TRUE(process_.send(line.dump())) << "could not send " << method;
  return id;
}

TransferApp::Outcome TransferApp::finish(const std::string& callbackId) {
  Outcome outcome;
  // Id "1" has its time at index 0. An id that was not sent makes `at` throw.
  outcome.sent = sentAt_.at(std::stoul(callbackId) - 1);
  for (auto& message : readUntilSettled({callbackId})) {
    if (message.value("type", "") == "event") {
      outcome.events.push_back(message);
    } else if (message.value("callbackId", "") == callbackId) {
      outcome.result = message;
    } else if (message.value("type", "") == "result") {
      // Put back only after `readUntilSettled` has returned. Doing it during the reading would
      // have `next` hand out the same message again and again.
      pending_.push_back(std::move(message));  // another call's, for its own `finish`
    }
  }
  outcome.settled = Clock::now();
  return outcome;
}

std::optional<nlohmann::json> TransferApp::next() {
  if (pending_.empty()) return process_.nextMessage();
  nlohmann::json message = std::move(pending_.front());
  pending_.pop_front();
  return message;
}

std::optional<nlohmann::json> TransferApp::waitFor(
    const std::function<bool(const nlohmann::json&)>& predicate,
    std::chrono::milliseconds timeout) {
  // Messages kept earlier are tried first, oldest first, so a match that has already been read is
  // found whatever the timeout.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (predicate(*it)) {
      nlohmann::json found = std::move(*it);
      pending_.erase(it);
      return found;
    }
  }
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Waits only for what is left of the timeout, so a stream of messages that don't match can't
    // extend it.
    auto message = process_.nextMessage(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!message) return std::nullopt;
    if (predicate(*message)) return message;
    pending_.push_back(std::move(*message));
  }
  return std::nullopt;
}

std::vector<nlohmann::json> TransferApp::readUntilSettled(std::set<std::string> callbackIds) {
  std::vector<nlohmann::json> messages;
  while (!callbackIds.empty()) {
    auto message = next();
    if (!message) {
      ADD_FAILURE() << "no result for " << *callbackIds.begin() << "; stderr:\n"
                    << process_.stderrText();
      break;
    }
    if (message->value("type", "") == "result") {
      EXPECT_FALSE(message->value("keepAlive", false));
      // Erasing an id that isn't in the set does nothing, so results of other calls don't end the
      // loop.
      callbackIds.erase(message->value("callbackId", ""));
    }
    messages.push_back(std::move(*message));
  }
  return messages;
}

void TransferApp::kill() {
  ::kill(process_.pid(), SIGKILL);
  // Waits for the end so that a new host can be started on the same container without the old one
  // still running.
  process_.waitForExit();
}

std::vector<nlohmann::json> TransferApp::closeAndDrain() {
  process_.closeStdin();
  // Kept messages were read earlier, so they go before those still to come.
  std::vector<nlohmann::json> messages(pending_.begin(), pending_.end());
  pending_.clear();
  for (auto& message : process_.remainingMessages()) messages.push_back(std::move(message));
  EXPECT_EQ(process_.waitForExit(), 0) << process_.stderrText();
  return messages;
}

}  // namespace mev::testing
