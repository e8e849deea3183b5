#pragma once

#include <optional>
#include <string>
#include <utility>

namespace mev::platform::ui {

/// How to set up a connecting scene: a name, the session's role and the class name of the scene
/// delegate to make (looked up in `UIClassRegistry`; absent: the scene gets no delegate).
class UISceneConfiguration {
 public:
  UISceneConfiguration(std::optional<std::string> name, std::string sessionRole)
      : name_(std::move(name)), sessionRole_(std::move(sessionRole)) {}

  const std::optional<std::string>& name() const { return name_; }
  const std::string& sessionRole() const { return sessionRole_; }
  const std::optional<std::string>& delegateClass() const { return delegateClass_; }
  void setDelegateClass(std::string className) { delegateClass_ = std::move(className); }

 private:
  std::optional<std::string> name_;
  std::string sessionRole_;
  std::optional<std::string> delegateClass_;
};

}  // namespace mev::platform::ui
