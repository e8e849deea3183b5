/*
 * Runs a main-thread loop over a mutex-guarded task queue and keeps the list of connected scenes.
 * Other threads reach the main thread by posting; connecting a scene from elsewhere is itself a
 * posted task, so the scene list needs no lock. Recording an exit code ends the loop, and teardown
 * then goes in order: queued tasks, the delegate's last callback, the scenes.
 */
#include "mev/platform/ui/UIApplication.h"

#include <algorithm>

#include "mev/platform/ui/UIWindowScene.h"

namespace mev::platform::ui {

UIApplication::UIApplication(std::shared_ptr<UIApplicationDelegate> delegate,
                             UIClassRegistry& registry)
    : delegate_(std::move(delegate)), registry_(registry) {}

UIApplication::~UIApplication() {
  std::lock_guard lock(mutex_);
  // Matters when the loop was never run; after a run the flag is set and the queue is already
  // empty.
  ended_ = true;
  tasks_.clear();
}

// Both notify under the lock: once the main thread sees the change it may end the loop and
// destroy the application, condition variable included.
void UIApplication::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  tasks_.push_back(std::move(task));
  wake_.notify_one();
}

void UIApplication::terminate(int exitCode) {
  std::lock_guard lock(mutex_);
  // A later call keeps the first code: terminate(0) and then terminate(3) still returns 0.
  if (!exitCode_) exitCode_ = exitCode;
  wake_.notify_one();
}

std::optional<std::function<void()>> UIApplication::nextTask() {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so a post or terminate that came earlier is not
  // missed.
  wake_.wait(lock, [this] { return exitCode_ || !tasks_.empty(); });
  // Tested before the queue, so tasks still waiting at termination are not run.
  if (exitCode_) return std::nullopt;
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

int UIApplication::run(const std::function<void(UIApplication&)>& didLaunch) {
  if (delegate_) delegate_->didFinishLaunchingWithOptions(*this, {});
  if (didLaunch) didLaunch(*this);
  while (auto task = nextTask()) (*task)();

  int exitCode;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // Holds a value here, because the loop above ends only once an exit code is set.
    exitCode = *exitCode_;
    // Swapped out so that the tasks are destroyed without the lock; a destructor that posts would
    // otherwise lock the mutex twice.
    dropped.swap(tasks_);
  }
  // Dropped tasks may hold scenes or channels; release them before the scenes go.
  dropped.clear();
  if (delegate_) delegate_->applicationWillTerminate(*this);
  scenes_.clear();
  return exitCode;
}

void UIApplication::connectScene(UISceneConnectionOptions options, std::string role) {
  post([this, options = std::move(options), role = std::move(role)] {
    connectSceneNow(options, role);
  });
}

std::shared_ptr<UIScene> UIApplication::connectSceneNow(const UISceneConnectionOptions& options,
                                                        const std::string& role) {
  auto session = std::make_shared<UISceneSession>(role);
  std::optional<UISceneConfiguration> configuration;
  if (delegate_) configuration = delegate_->configurationForConnecting(*this, *session, options);

  std::shared_ptr<UIScene> scene;
  if (role == UISceneSession::windowApplicationRole) {
    scene = std::make_shared<UIWindowScene>(*this, session);
  } else {
    scene = std::make_shared<UIScene>(*this, session);
  }
  if (configuration && configuration->delegateClass()) {
    scene->setDelegate(registry_.make<UISceneDelegate>(*configuration->delegateClass()));
  }
  // Listed before its delegate is told, so the delegate already finds the scene among the
  // connected ones.
  scenes_.push_back(scene);
  // Still null when the configuration named no class or the registry could not make it.
  if (scene->delegate()) scene->delegate()->willConnectTo(scene, *session, options);
  return scene;
}

void UIApplication::disconnectScene(const std::shared_ptr<UIScene>& scene) {
  std::erase(scenes_, scene);
}

}  // namespace mev::platform::ui
