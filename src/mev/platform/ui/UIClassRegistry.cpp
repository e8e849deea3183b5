/*
 * Maps class names to factories under a mutex and makes a new object on request.
 */
#include "mev/platform/ui/UIClassRegistry.h"

namespace mev::platform::ui {

UIClassRegistry& UIClassRegistry::shared() {
  static UIClassRegistry registry;
  return registry;
}

void UIClassRegistry::registerFactory(const std::string& className, Factory factory) {
  std::lock_guard lock(mutex_);
  // Registering a name again replaces its factory.
  factories_[className] = std::move(factory);
}

std::shared_ptr<UIResponder> UIClassRegistry::make(const std::string& className) const {
  // Copied out so that the factory runs unlocked and may use the registry itself.
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = factories_.find(className);
    if (it == factories_.end()) return nullptr;
    factory = it->second;
  }
  return factory();
}

}  // namespace mev::platform::ui
