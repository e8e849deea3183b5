/*
 * Collects emitted events under one mutex, so a test can read them while other threads still emit.
 * Events stand in the order in which their emitters got the lock, and a reader gets a copy that
 * later events do not change.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mev/BridgeContract/Bridge.h"

namespace mev::testing {

/// A bridge that records the events plug-ins emit through it, from any thread.
class RecordingBridge final : public Bridge {
 public:
  struct Event {
    std::string pluginId;
    std::string eventName;
    JsObject data;
  };

  std::shared_ptr<InstanceConfiguration> config() const override { return nullptr; }
  void emitEvent(const std::string& pluginId, const std::string& eventName,
                 JsObject data) override {
    std::lock_guard lock(mutex_);
    events_.push_back({pluginId, eventName, std::move(data)});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace mev::testing
