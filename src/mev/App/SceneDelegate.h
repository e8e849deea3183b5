#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "mev/platform/bridge/PluginRegistry.h"
#include "mev/platform/bridge/SceneEventForwarder.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/log/Logger.h"
#include "mev/platform/net/TransferEngine.h"
#include "mev/platform/ui/UIResponder.h"
#include "mev/platform/ui/UIWindow.h"
#include "mev/platform/ui/UIWindowSceneDelegate.h"

namespace mev {

/// The delegate of one window scene. On connection it makes the scene's window with the
/// bridge's root view controller (a bridge over the file manager, logger and transfer engine the
/// delegate was made with),
/// makes it key and visible, and only then hands the connection to the bridge's scene-event
/// forwarder; URL opens and continued user activities go to the forwarder unchanged. A scene
/// that is not a window scene gets no window and nothing is forwarded.
/// Thread rules: main thread only.
class SceneDelegate : public platform::ui::UIResponder, public platform::ui::UIWindowSceneDelegate {
 public:
  static constexpr const char* className = "SceneDelegate";

  explicit SceneDelegate(std::shared_ptr<const platform::FileManager> fileManager,
                         std::shared_ptr<const platform::Logger> logger = nullptr,
                         std::shared_ptr<platform::net::TransferEngine> engine = nullptr)
      : fileManager_(std::move(fileManager)),
        logger_(std::move(logger)),
        engine_(std::move(engine)) {}
  /// Over the host's own plug-ins and scene-event forwarder (which must outlive the scene)
  /// rather than the process-wide ones.
  SceneDelegate(std::shared_ptr<const platform::FileManager> fileManager,
                std::shared_ptr<const platform::Logger> logger,
                std::shared_ptr<platform::net::TransferEngine> engine,
                std::vector<platform::bridge::PluginRegistration> plugins,
                platform::bridge::SceneEventForwarder& forwarder)
      : fileManager_(std::move(fileManager)),
        logger_(std::move(logger)),
        engine_(std::move(engine)),
        plugins_(std::move(plugins)),
        forwarder_(&forwarder) {}

  /// Set once, when a window scene connects.
  std::shared_ptr<platform::ui::UIWindow> window;

  void willConnectTo(const std::shared_ptr<platform::ui::UIScene>& scene,
                     const platform::ui::UISceneSession& session,
                     const platform::ui::UISceneConnectionOptions& options) override;
  void openURLContexts(const std::shared_ptr<platform::ui::UIScene>& scene,
                       const std::vector<platform::ui::UIOpenURLContext>& contexts) override;
  void continueUserActivity(const std::shared_ptr<platform::ui::UIScene>& scene,
                            const platform::ui::NSUserActivity& activity) override;

 private:
  std::shared_ptr<const platform::FileManager> fileManager_;
  std::shared_ptr<const platform::Logger> logger_;
  std::shared_ptr<platform::net::TransferEngine> engine_;
  // Unset: the process-wide registry's plug-ins as they are when the scene connects.
  std::optional<std::vector<platform::bridge::PluginRegistration>> plugins_;
  platform::bridge::SceneEventForwarder* forwarder_ =
      &platform::bridge::SceneEventForwarder::shared();
};

}  // namespace mev
