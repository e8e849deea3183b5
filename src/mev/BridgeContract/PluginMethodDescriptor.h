#pragma once

#include <string>

namespace mev {

/// One entry of a plug-in's method table: the JavaScript method name and its return type,
/// "promise" (settled once) or "callback" (may resolve repeatedly while kept alive).
struct PluginMethodDescriptor {
  enum class ReturnType { promise, callback };

  std::string name;
  ReturnType returnType = ReturnType::promise;
  /// An option whose long text the method takes held in the message it came in (a
  /// `JsStreamedText` whose `heldText` is read in place) rather than copied out as a string;
  /// empty for none. Over a transport of JSON lines, a file's base64 content.
  std::string heldTextOption{};

  /// "promise" or "callback".
  const char* returnTypeName() const {
    return returnType == ReturnType::promise ? "promise" : "callback";
  }
  friend bool operator==(const PluginMethodDescriptor&, const PluginMethodDescriptor&) = default;
};

}  // namespace mev
