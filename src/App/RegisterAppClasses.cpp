#include "RegisterAppClasses.h"

#include "AppDelegate.h"
#include "SceneDelegate.h"
#include "mev/ui/UIClassRegistry.h"

namespace mev {

void registerAppClasses() {
  auto& registry = platform::ui::UIClassRegistry::shared();
  registry.registerClass<AppDelegate>(AppDelegate::className);
  registry.registerClass<SceneDelegate>(SceneDelegate::className);
}

}  // namespace mev
