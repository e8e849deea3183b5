// The command line of mev-app.

#include "mev/App/HostOptions.h"

#include <gtest/gtest.h>

namespace mev::testing {
namespace {

TEST(HostOptionsTest, ParsesEveryFlag) {
  auto options =
      HostOptions::parse({"--stdio", "--container", "c", "--www", "w", "--port", "8080", "--open"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->transport, HostOptions::Transport::stdio);
  EXPECT_EQ(options->container, "c");
  EXPECT_EQ(options->www, "w");
  EXPECT_EQ(options->port, 8080);
  EXPECT_TRUE(options->open);

  auto defaults = HostOptions::parse({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->transport, HostOptions::Transport::serve);
  EXPECT_EQ(defaults->port, 0);
  EXPECT_FALSE(defaults->container);
}

TEST(HostOptionsTest, UsageErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"unknown flag", {"--bogus"}},
      {"positional argument", {"--stdio", "extra"}},
      {"container without a value", {"--container"}},
      {"empty container", {"--container", ""}},
      {"port without a value", {"--port"}},
      {"port not a number", {"--port", "eighty"}},
      {"port with a sign", {"--port", "-1"}},
      {"port too large", {"--port", "65536"}},
      {"both transports", {"--stdio", "--serve"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = HostOptions::parse(c.arguments);
    ASSERT_FALSE(options);
    EXPECT_FALSE(options.error().empty());
    EXPECT_EQ(options.error().find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace mev::testing
