// The real mev-app over stdio: the ready line, routing of unknown plug-ins, protocol errors,
// scene echoes, the end of input, and very long lines.

#include <gtest/gtest.h>

#include <string>

#include "MevAppProcess.h"
#include "TempContainer.h"

namespace mev::testing {
namespace {

using json = nlohmann::json;

TEST(MevAppStdioTest, ReadyLineNamesTheContainerAndListsEveryPlugin) {
  TempContainer container;
  MevAppProcess app(container);
  auto ready = app.nextMessage();
  ASSERT_TRUE(ready) << app.stderrText();
  EXPECT_EQ((*ready)["type"], "ready");
  EXPECT_EQ((*ready)["container"], container.path());
  ASSERT_TRUE((*ready)["plugins"].is_array());
  for (const auto& plugin : (*ready)["plugins"]) {
    SCOPED_TRACE(plugin.dump());
    EXPECT_TRUE(plugin["pluginId"].is_string());
    for (const auto& method : plugin["methods"]) {
      EXPECT_TRUE(method["name"].is_string());
      EXPECT_TRUE(method["rtype"] == "promise" || method["rtype"] == "callback");
    }
  }
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}
}  // namespace
}  // namespace mev::testing
