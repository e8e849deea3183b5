// The real mev-app --serve: what it prints at start, and Ctrl-C ends it.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "MevAppProcess.h"
#include "TempContainer.h"

namespace mev::testing {
namespace {

TEST(MevAppServeTest, PrintsTheAddressThenTheContainerAndHowToStop) {
  TempContainer container;
  MevAppProcess app({"--serve", "--port", "0", "--container", "box"}, container.path());
  auto address = app.nextLine();
  ASSERT_TRUE(address) << app.stderrText();
  EXPECT_TRUE(address->starts_with("http://127.0.0.1:")) << *address;
  EXPECT_TRUE(address->contains("/?token=")) << *address;
  EXPECT_EQ(app.nextLine(), "Container: " + container.at("box"));
  auto stop = app.nextLine();
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->contains("Ctrl-C")) << *stop;
  // What the last line says works: Ctrl-C is SIGINT.
  ASSERT_EQ(::kill(app.pid(), SIGINT), 0);
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_EQ(app.stderrText(), "");
}

}  // namespace
}  // namespace mev::testing
