#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mev/platform/ui/UIResponder.h"

namespace mev::platform::ui {

/// Makes objects from class names, as `UIApplicationMain` and scene configurations name their
/// delegates. The app registers its classes before the application starts.
///   registry.registerClass<AppDelegate>("AppDelegate");
///   registry.make<UIApplicationDelegate>("AppDelegate") => a new AppDelegate
///   registry.make<UIApplicationDelegate>("Missing")     => null
/// Thread rules: safe from any thread.
class UIClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<UIResponder>()>;

  /// The process-wide registry.
  static UIClassRegistry& shared();

  void registerFactory(const std::string& className, Factory factory);
  template <class T>
  void registerClass(const std::string& className) {
    registerFactory(className, [] { return std::make_shared<T>(); });
  }

  /// A new object of the class, or null when the name is unknown.
  std::shared_ptr<UIResponder> make(const std::string& className) const;
  /// A new object of the class seen as `T` (a base or an interface of it); null when the name is
  /// unknown or the class is no `T`.
  template <class T>
  std::shared_ptr<T> make(const std::string& className) const {
    return std::dynamic_pointer_cast<T>(make(className));
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Factory> factories_;
};

}  // namespace mev::platform::ui
