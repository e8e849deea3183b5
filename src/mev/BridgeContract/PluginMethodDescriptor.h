#pragma once

#include <string>

namespace mev {

/// One entry of a plug-in's method table: the JavaScript method name and its return type,
/// "promise" (settled once) or "callback" (may resolve repeatedly while kept alive).
struct PluginMethodDescriptor {
  enum class ReturnType { promise, callback };

  std::string name;
  ReturnType returnType = ReturnType::promise;

  /// "promise" or "callback".
  const char* returnTypeName() const {
    return returnType == ReturnType::promise ? "promise" : "callback";
  }
  friend bool operator==(const PluginMethodDescriptor&, const PluginMethodDescriptor&) = default;
};

}  // namespace mev
