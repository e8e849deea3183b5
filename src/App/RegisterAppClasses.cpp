#include "RegisterAppClasses.h"

#include "AppDelegate.h"
#include "SceneDelegate.h"
#include "mev/ui/UIClassRegistry.h"

namespace mev {

void registerAppClasses(std::shared_ptr<const platform::FileManager> fileManager) {
  auto& registry = platform::ui::UIClassRegistry::shared();
  registry.registerClass<AppDelegate>(AppDelegate::className);
  registry.registerFactory(SceneDelegate::className, [fileManager = std::move(fileManager)] {
    return std::make_shared<SceneDelegate>(fileManager);
  });
}

}  // namespace mev
