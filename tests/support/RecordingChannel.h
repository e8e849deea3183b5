#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mev/platform/bridge/MessageChannel.h"

namespace mev::testing {

/// A message channel in memory: the test delivers client lines on its own thread (which makes
/// it the bridge's calling thread) and waits, bounded, for what the bridge sends. Sends after
/// `close` are recorded as dropped.
class RecordingChannel : public platform::bridge::MessageChannel {
 public:
  static constexpr std::chrono::milliseconds timeout{10000};

  void start(std::function<void(std::string)> onMessage, std::function<void()> onEnd) override {
    std::lock_guard lock(mutex_);
    onMessage_ = std::move(onMessage);
    onEnd_ = std::move(onEnd);
    started_ = true;
  }
  void send(std::string message) override {
    std::lock_guard lock(mutex_);
    if (closed_) {
      ++droppedAfterClose_;
      return;
    }
    raw_.push_back(std::move(message));
    changed_.notify_all();
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  /// A client line, handled on the calling thread.
  void deliver(std::string line) {
    std::function<void(std::string)> onMessage;
    {
      std::lock_guard lock(mutex_);
      onMessage = onMessage_;
    }
    onMessage(std::move(line));
  }
  void deliverJson(const nlohmann::json& message) { deliver(message.dump()); }
  void end() {
    std::function<void()> onEnd;
    {
      std::lock_guard lock(mutex_);
      onEnd = std::move(onEnd_);
    }
    if (onEnd) onEnd();
  }

  bool started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  bool waitClosed() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return closed_; });
  }
  std::size_t droppedAfterClose() const {
    std::lock_guard lock(mutex_);
    return droppedAfterClose_;
  }

  /// Every message sent so far, as text.
  std::vector<std::string> raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  std::vector<nlohmann::json> messages() const {
    std::vector<nlohmann::json> parsed;
    for (const auto& text : raw()) parsed.push_back(nlohmann::json::parse(text));
    return parsed;
  }
  /// The next message not yet taken, waiting for it.
  std::optional<nlohmann::json> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return taken_ < raw_.size(); })) {
      return std::nullopt;
    }
    return nlohmann::json::parse(raw_[taken_++]);
  }
  /// Number of messages not yet taken.
  std::size_t untaken() const {
    std::lock_guard lock(mutex_);
    return raw_.size() - taken_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(std::string)> onMessage_;
  std::function<void()> onEnd_;
  std::vector<std::string> raw_;
  std::size_t taken_ = 0;
  std::size_t droppedAfterClose_ = 0;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace mev::testing
