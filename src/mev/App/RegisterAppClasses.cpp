/*
 * Binds the two delegate names to the code that makes the objects, either in the process-wide
 * class registry or in one supplied by the host. AppDelegate needs no arguments, while
 * SceneDelegate gets a factory that carries the services each scene shares. The factory owns the
 * file manager and logger jointly with others but only observes the engine.
 */
#include "mev/App/RegisterAppClasses.h"

#include "mev/App/AppDelegate.h"
#include "mev/App/SceneDelegate.h"
#include "mev/platform/ui/UIClassRegistry.h"

namespace mev {

void registerAppClasses(std::shared_ptr<const platform::FileManager> fileManager,
                        std::shared_ptr<const platform::Logger> logger,
                        std::shared_ptr<platform::net::TransferEngine> engine) {
  auto& registry = platform::ui::UIClassRegistry::shared();
  registry.registerClass<AppDelegate>(AppDelegate::className);
  // The process-wide registry outlives main: the engine stays its owner's, ended in main.
  registry.registerFactory(
      SceneDelegate::className, [fileManager = std::move(fileManager), logger = std::move(logger),
                                 engine = std::weak_ptr<platform::net::TransferEngine>(engine)] {
        // The lock gives null if no engine was passed or its owner has released it, and the
        // delegate is then made without one.
        return std::make_shared<SceneDelegate>(fileManager, logger, engine.lock());
      });
}

void registerAppClasses(const AppRegistries& registries,
                        std::shared_ptr<const platform::FileManager> fileManager,
                        std::shared_ptr<const platform::Logger> logger,
                        std::shared_ptr<platform::net::TransferEngine> engine) {
  registries.classes.registerClass<AppDelegate>(AppDelegate::className);
  // The plug-in registry and forwarder are captured by address, so both must outlive every call of
  // this factory.
  registries.classes.registerFactory(
      SceneDelegate::className, [fileManager = std::move(fileManager), logger = std::move(logger),
                                 engine = std::weak_ptr<platform::net::TransferEngine>(engine),
                                 plugins = &registries.plugins, forwarder = &registries.forwarder] {
        // The plug-in list is read each time a delegate is made, not at registration. That lets
        // main call registerPlugins after this function and still have its plug-ins reach every
        // scene.
        return std::make_shared<SceneDelegate>(fileManager, logger, engine.lock(),
                                               plugins->registrations(), *forwarder);
      });
}

}  // namespace mev
