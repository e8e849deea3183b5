// The message limit of the real mev-app over stdio: a line above --max-message is answered with a
// protocol error as it streams by, never held, and the host goes on.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "MevAppProcess.h"
#include "SanitizedBuild.h"
#include "TempContainer.h"

namespace mev::testing {
namespace {

using nlohmann::json;

TEST(MessageLimitEndToEnd, ALineAboveTheLimitIsAnsweredAndNeverHeld) {
  TempContainer container;
  MevAppProcess app({"--stdio", "--container", container.path(), "--max-message", "1048576"},
                    container.path());
  ASSERT_TRUE(app.nextMessage());
  const std::string head =
      R"({"type":"call","callbackId":"big","pluginId":"Filesystem","methodName":"writeFile",)"
      R"("options":{"path":"big.txt","directory":"DOCUMENTS","data":")";
  const std::string big = head + std::string(std::size_t{128} << 20, 'x') + "\"}}";
  ASSERT_TRUE(app.send(big));
  ASSERT_TRUE(app.send(R"({"type":"call","callbackId":"2","pluginId":"Filesystem",)"
                       R"("methodName":"readdir","options":{"path":"","directory":"DOCUMENTS"}})"));

  auto refused = app.nextMessage();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["type"], "protocolError");
  EXPECT_EQ((*refused)["message"], "line 1: a message of " + std::to_string(big.size()) +
                                       " bytes is above the limit of 1048576 bytes");
  EXPECT_FALSE(refused->contains("callbackId"));
  auto listed = app.nextMessage();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["callbackId"], "2");
  EXPECT_EQ((*listed)["data"]["files"], json::array());
  // Held, the line alone would have taken 128 MiB. A sanitizer's own memory hides the figure.
  if (!sanitizedBuild) {
    EXPECT_LT(app.peakResidentBytes(), std::uint64_t{64} << 20);
  }
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}

}  // namespace
}  // namespace mev::testing
