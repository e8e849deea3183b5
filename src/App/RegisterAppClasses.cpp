/*
 * Registers both delegate classes by name, AppDelegate as a plain type and SceneDelegate through a
 * factory that hands it the file manager and logger.
 */
#include "RegisterAppClasses.h"

#include "AppDelegate.h"
#include "SceneDelegate.h"
#include "mev/ui/UIClassRegistry.h"

namespace mev {

void registerAppClasses(std::shared_ptr<const platform::FileManager> fileManager,
                        std::shared_ptr<const platform::Logger> logger) {
  auto& registry = platform::ui::UIClassRegistry::shared();
  registry.registerClass<AppDelegate>(AppDelegate::className);
  registry.registerFactory(SceneDelegate::className,
                           [fileManager = std::move(fileManager), logger = std::move(logger)] {
                             // The captured pointers are not moved out, so the factory can run
                             // again.
                             return std::make_shared<SceneDelegate>(fileManager, logger);
                           });
}

}  // namespace mev
