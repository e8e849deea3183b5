#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mev/platform/ui/UIApplicationDelegate.h"
#include "mev/platform/ui/UIClassRegistry.h"
#include "mev/platform/ui/UIScene.h"
#include "mev/platform/ui/UISceneConnectionOptions.h"

namespace mev::platform::ui {

/// The application: its delegate, its connected scenes and the application loop of the main
/// thread, a queue of tasks run one at a time in the order they were posted.
///
///   UIApplication app(delegate);
///   app.connectScene({.channel = c});   // from any thread: connected on the main thread
///   app.terminate(0);                   // from any thread
///   int status = app.run();             // on the main thread: launch, tasks, then 0
///
/// Connecting a scene asks the delegate for the configuration, makes the scene (a window scene
/// for the window-application role, a plain scene for any other), makes its delegate from the
/// configuration's class name and calls `willConnectTo`.
///
/// Thread rules: `post`, `terminate` and `connectScene` from any thread; everything else on the
/// thread that calls `run` (the main thread).
class UIApplication {
 public:
  explicit UIApplication(std::shared_ptr<UIApplicationDelegate> delegate,
                         UIClassRegistry& registry = UIClassRegistry::shared());
  ~UIApplication();
  UIApplication(const UIApplication&) = delete;
  UIApplication& operator=(const UIApplication&) = delete;

  const std::shared_ptr<UIApplicationDelegate>& delegate() const { return delegate_; }

  /// Runs `task` on the main thread; dropped once the loop has ended.
  void post(std::function<void()> task);
  /// Ends the loop after the running task; `run` returns `exitCode`. The first call wins.
  void terminate(int exitCode);

  /// Calls `didFinishLaunchingWithOptions`, then `didLaunch` (when given), then runs posted tasks
  /// until `terminate`; calls `applicationWillTerminate`, disconnects every scene and returns the
  /// exit code.
  int run(const std::function<void(UIApplication&)>& didLaunch = {});

  /// Connects a scene for a client on the main thread (posted).
  void connectScene(UISceneConnectionOptions options,
                    std::string role = UISceneSession::windowApplicationRole);
  /// Connects a scene now; main thread only. Returns the scene.
  std::shared_ptr<UIScene> connectSceneNow(const UISceneConnectionOptions& options,
                                           const std::string& role);
  /// Drops a connected scene (its delegate, window and bridge go with it); main thread only.
  void disconnectScene(const std::shared_ptr<UIScene>& scene);
  const std::vector<std::shared_ptr<UIScene>>& connectedScenes() const { return scenes_; }

 private:
  std::optional<std::function<void()>> nextTask();

  std::shared_ptr<UIApplicationDelegate> delegate_;
  UIClassRegistry& registry_;
  std::vector<std::shared_ptr<UIScene>> scenes_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exitCode_;
  bool ended_ = false;
};

}  // namespace mev::platform::ui
