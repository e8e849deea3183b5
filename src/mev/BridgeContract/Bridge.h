#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mev/BridgeContract/JsValue.h"
#include "mev/platform/foundation/Data.h"

namespace mev {

/// The bridge's instance configuration (defined by the bridge runtime; it holds the cookie store).
/// Plug-ins only pass it on.
class InstanceConfiguration;

namespace platform::net {
class TransferEngine;
}

/// What a plug-in sees of the bridge that hosts it.
/// Thread rules: `emitEvent` may be called from any thread.
class Bridge {
 public:
  virtual ~Bridge() = default;

  /// The instance configuration; may be absent.
  virtual std::shared_ptr<InstanceConfiguration> config() const = 0;

  /// The process's transfer engine, which the plug-ins' HTTP sessions run on; null when the host
  /// made the bridge without one (each session then makes its own).
  virtual std::shared_ptr<platform::net::TransferEngine> transferEngine() const { return nullptr; }

  /// Delivers an event to the JavaScript listeners of `eventName` on the plug-in `pluginId`
  /// (its JavaScript name).
  virtual void emitEvent(const std::string& pluginId, const std::string& eventName,
                         JsObject data) = 0;

  /// Base64 text, or a data URL (RFC 2397) with a base64 payload, decoded into bytes; absent
  /// when it is neither.
  static std::optional<platform::Data> decodeBase64OrDataURL(std::string_view text);
};

}  // namespace mev
