// The application and scene delegates on the UI stand-in, with the real bridge behind them and a
// recording channel as the client.

#include "mev/App/SceneDelegate.h"

#include <gtest/gtest.h>

#include <thread>

#include "RecordingChannel.h"
#include "TempContainer.h"
#include "mev/App/AppDelegate.h"
#include "mev/App/RegisterAppClasses.h"
#include "mev/platform/bridge/BridgeViewController.h"
#include "mev/platform/bridge/SceneEventForwarder.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/ui/UIApplication.h"
#include "mev/platform/ui/UIWindowScene.h"

namespace mev::testing {
namespace {

using json = nlohmann::json;
using namespace platform::ui;
using platform::bridge::BridgeViewController;
using platform::bridge::SceneEventForwarder;

// Runs the application and scene delegates inside the test process, with a recording channel in
// the client's place. Connecting a window scene makes the scene delegate build a window whose root
// controller holds the bridge, and the bridge then writes to the channel. Input takes the opposite
// way: from the delegate's methods through the bridge to a scene message. The channel hands out
// messages in order, so a test must take the ready message before it looks for an echo. Only the
// last test runs the application loop, on a thread of its own.
constexpr const char* kWindowRole = UISceneSession::windowApplicationRole;
// Any role other than the window role would serve: what matters is that the scene made for it is
// not a UIWindowScene.
constexpr const char* kOtherRole = "CPTemplateApplicationSceneSessionRoleApplication";

class SceneDelegateTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the container exists, and before a test connects a scene.
  // Each test has its own container, so the registration is repeated with the current file
  // manager.
  void SetUp() override { registerAppClasses(container.fileManager(), nullptr); }

  // Gives null when the scene's delegate is missing or of another class.
  std::shared_ptr<SceneDelegate> delegateOf(const std::shared_ptr<UIScene>& scene) {
    return std::dynamic_pointer_cast<SceneDelegate>(scene->delegate());
  }

  TempContainer container;
  std::shared_ptr<AppDelegate> appDelegate = std::make_shared<AppDelegate>();
  // Must stay declared after appDelegate, because members are initialised in the order of their
  // declaration and this one takes that pointer.
  UIApplication app{appDelegate};
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

TEST_F(SceneDelegateTest, EveryConfigurationIsTheDefaultOneWithTheSessionsRole) {
  // The external display role and the empty one are there to show that the role is carried over as
  // it is, without being checked against known values.
  for (std::string role :
       {kWindowRole, kOtherRole, "UIWindowSceneSessionRoleExternalDisplay", ""}) {
    SCOPED_TRACE(role);
    UISceneSession session(role);
    UISceneConfiguration configuration = appDelegate->configurationForConnecting(app, session, {});
    EXPECT_EQ(configuration.name(), "Default Configuration");
    EXPECT_EQ(configuration.sessionRole(), role);
    EXPECT_EQ(configuration.delegateClass(), "SceneDelegate");
  }
}

TEST_F(SceneDelegateTest, AppDelegateLaunchesAndKeepsNoWindow) {
  EXPECT_TRUE(appDelegate->didFinishLaunchingWithOptions(app, {}));
  appDelegate->applicationWillResignActive(app);
  appDelegate->applicationDidEnterBackground(app);
  appDelegate->applicationWillEnterForeground(app);
  appDelegate->applicationDidBecomeActive(app);
  appDelegate->applicationWillTerminate(app);
  // The life-cycle calls above leave this pointer null: the window belongs to the scene delegate,
  // one for each window scene.
  EXPECT_EQ(appDelegate->window, nullptr);
}

TEST_F(SceneDelegateTest, WindowSceneGetsAKeyVisibleWindowShowingTheBridge) {
  // Works without app.run(): the connection is complete when the call returns, so the window can
  // be examined at once.
  auto scene = app.connectSceneNow({.channel = channel}, kWindowRole);
  auto delegate = delegateOf(scene);
  ASSERT_TRUE(delegate);
  ASSERT_TRUE(delegate->window);
  EXPECT_EQ(delegate->window->windowScene(), scene);
  EXPECT_TRUE(delegate->window->isKeyWindow());
  EXPECT_FALSE(delegate->window->isHidden());
  auto root =
      std::dynamic_pointer_cast<BridgeViewController>(delegate->window->rootViewController());
  ASSERT_TRUE(root);
  // The connection reached that bridge: it sent its ready line and listens on the channel.
  EXPECT_TRUE(root->bridge()->isAttached());
  auto ready = channel->next();
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["type"], "ready");
  EXPECT_EQ((*ready)["container"], container.path());  // the file manager handed to the delegate
  EXPECT_TRUE(channel->started());
}

TEST_F(SceneDelegateTest, SceneThatIsNoWindowSceneGetsNoWindowAndNothingIsForwarded) {
  // A URL comes with the connection and another one afterwards, so both ways into the bridge are
  // tried.
  auto scene =
      app.connectSceneNow({.channel = channel, .urlContexts = {{"myapp://x"}}}, kOtherRole);
  EXPECT_FALSE(std::dynamic_pointer_cast<UIWindowScene>(scene));
  auto delegate = delegateOf(scene);
  ASSERT_TRUE(delegate);
  EXPECT_EQ(delegate->window, nullptr);
  delegate->openURLContexts(scene, {{"myapp://y"}});
  delegate->continueUserActivity(scene, {"browsing", std::nullopt});
  EXPECT_FALSE(channel->started());
  // Not even a ready line was written, which means that no bridge was ever attached to this
  // channel.
  EXPECT_TRUE(channel->raw().empty());
}

TEST_F(SceneDelegateTest, ForwarderAttachesOnlyToAKeyAndVisibleWindow) {
  // The scene and its window are put together by hand, because the scene delegate would already
  // have made the window key and visible.
  auto scene = std::make_shared<UIWindowScene>(app, std::make_shared<UISceneSession>(kWindowRole));
  auto window = std::make_shared<UIWindow>(scene);
  window->setRootViewController(std::make_shared<BridgeViewController>(container.fileManager()));
  // The window has a bridge as its root but is neither key nor visible, so the forwarder ignores
  // the connection. The identical call below succeeds, so the state of the window alone decides,
  // and a refused attempt does not block a later one.
  SceneEventForwarder::shared().sceneWillConnect(scene, *scene->session(), {.channel = channel});
  EXPECT_FALSE(channel->started());
  window->makeKeyAndVisible();
  SceneEventForwarder::shared().sceneWillConnect(scene, *scene->session(), {.channel = channel});
  EXPECT_TRUE(channel->started());
}

TEST_F(SceneDelegateTest, OpenedURLsReachTheBridgeAllAndUnfiltered) {
  auto scene = app.connectSceneNow({.channel = channel}, kWindowRole);
  channel->next();  // ready
  // A duplicate, a URL with a space and an empty string: each must come out again in its place,
  // neither merged, escaped nor dropped.
  std::vector<UIOpenURLContext> contexts{
      {"myapp://open?x=1"}, {"myapp://open?x=1"}, {"https://example.org/a b"}, {""}};
  delegateOf(scene)->openURLContexts(scene, contexts);
  auto echo = channel->next();
  ASSERT_TRUE(echo);
  EXPECT_EQ(
      *echo,
      (json{{"type", "scene"},
            {"event", "openURLContexts"},
            {"urls", {"myapp://open?x=1", "myapp://open?x=1", "https://example.org/a b", ""}}}));
}

TEST_F(SceneDelegateTest, ContinuedActivitiesReachTheBridgeUnchanged) {
  auto scene = app.connectSceneNow({.channel = channel}, kWindowRole);
  channel->next();  // ready
  // Whole messages are compared, so in the second case webpageURL must be absent; writing it as
  // null would fail.
  struct Case {
    NSUserActivity activity;
    json expected;
  } cases[] = {
      {{"browsing", "https://example.org/a"},
       {{"type", "scene"},
        {"event", "continueUserActivity"},
        {"activityType", "browsing"},
        {"webpageURL", "https://example.org/a"}}},
      {{"org.example.edit", std::nullopt},
       {{"type", "scene"},
        {"event", "continueUserActivity"},
        {"activityType", "org.example.edit"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activity.activityType);
    delegateOf(scene)->continueUserActivity(scene, c.activity);
    EXPECT_EQ(channel->next(), c.expected);
  }
}

// The whole route on a running application loop: the client's openUrl goes from the calling
// thread to the scene delegate on the main thread and back as a scene message; the end of input
// waits for it.
TEST_F(SceneDelegateTest, ClientSceneInputTravelsThroughTheSceneDelegateOnTheMainThread) {
  // Starts at -1 so that the 0 expected at the end can only come from run(). The other thread
  // writes it, and it is read only after join().
  int status = -1;
  std::thread mainThread([&] { status = app.run(); });
  app.connectScene({.channel = channel, .urlContexts = {{"myapp://launch"}}});
  // A missing message becomes a null JSON value, which fails the comparison instead of
  // dereferencing an empty optional.
  ASSERT_EQ(channel->next().value_or(json())["type"], "ready");
  EXPECT_EQ(channel->next().value_or(json())["urls"], json({"myapp://launch"}));

  channel->deliver(R"({"type":"openUrl","urls":["myapp://a","myapp://b"]})");
  channel->deliver(R"({"type":"continueActivity","activityType":"browsing"})");
  channel->end();
  // Once the channel is closed the echoes have been written, so the list can be read without
  // further waiting.
  ASSERT_TRUE(channel->waitClosed());
  auto messages = channel->messages();
  // The list still holds the two messages already taken with next(), the ready line and the launch
  // URLs, so the echoes stand at positions 2 and 3.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2]["urls"], json({"myapp://a", "myapp://b"}));
  EXPECT_EQ(messages[3]["activityType"], "browsing");
  // The argument becomes the return value of run(), which lets the thread finish and be joined.
  app.terminate(0);
  mainThread.join();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace mev::testing
