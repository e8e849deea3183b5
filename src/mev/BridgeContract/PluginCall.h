#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mev/BridgeContract/JsObjectList.h"
#include "mev/BridgeContract/JsValue.h"
#include "mev/platform/foundation/Error.h"

namespace mev {

/// One invocation of a plug-in method from JavaScript: its options, its method name and its
/// keep-alive flag, and the ways to settle it.
///
/// A "promise" call ends with exactly one `resolve` or `reject`. A "callback" call may resolve
/// repeatedly while keep-alive is true; it ends with a resolve after keep-alive was set false, or
/// with a reject. Anything after the end is dropped (and reported on standard error in debug
/// builds), and so is a call dropped unsettled.
///
/// Thread rules: the getters are for the bridge's calling thread; `resolve`, `reject` and
/// `setKeepAlive` may be called from any thread.
class PluginCall {
 public:
  virtual ~PluginCall() = default;

  virtual const std::string& methodName() const = 0;
  /// The call's options; absent when the call carried none.
  virtual const std::optional<JsObject>& options() const = 0;

  virtual bool keepAlive() const = 0;
  virtual void setKeepAlive(bool keepAlive) = 0;

  // --- Typed option getters (absent for a missing key or a value of another kind) ------------
  /// A JSON string.
  std::optional<std::string> textOption(const std::string& key) const;
  std::string textOption(const std::string& key, const std::string& defaultValue) const;
  /// A number with an integral value that fits in 64 bits (4 and 4.0; not 4.5 or "4").
  std::optional<std::int64_t> intOption(const std::string& key) const;
  std::int64_t intOption(const std::string& key, std::int64_t defaultValue) const;
  /// true or false.
  bool flagOption(const std::string& key, bool defaultValue) const;
  /// Any number.
  std::optional<double> realOption(const std::string& key) const;
  /// A JSON object.
  std::optional<JsObject> objectOption(const std::string& key) const;
  /// The raw value under `key`, of any kind; absent when the key is missing.
  const JsValue* rawOption(const std::string& key) const;

  // --- Settling ------------------------------------------------------------------------------
  virtual void resolve() = 0;
  virtual void resolve(JsObject data) = 0;
  /// Resolves with the object {key: list}, as `resolve` does with the list's `toArray`; the
  /// bridge writes the list's objects as they are made, without a map per item. The list is
  /// read before this returns.
  virtual void resolveWithList(std::string key, JsObjectList list);
  /// `code`, `underlying` and `data` are sent only when present.
  virtual void reject(std::string message, std::optional<std::string> code = std::nullopt,
                      std::optional<platform::AnyError> underlying = std::nullopt,
                      std::optional<JsObject> data = std::nullopt) = 0;
};

}  // namespace mev
