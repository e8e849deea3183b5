#pragma once

#include <string>
#include <utility>

namespace mev::platform::ui {

/// The session of one connected scene; its role says what kind of scene it is.
///   role "UIWindowSceneSessionRoleApplication" => the scene is a `UIWindowScene`
///   any other role                             => a plain `UIScene`
class UISceneSession {
 public:
  /// The role of an interactive window scene, the only role the transports connect.
  static constexpr const char* windowApplicationRole = "UIWindowSceneSessionRoleApplication";

  explicit UISceneSession(std::string role) : role_(std::move(role)) {}

  const std::string& role() const { return role_; }

 private:
  std::string role_;
};

}  // namespace mev::platform::ui
