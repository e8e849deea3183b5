// The command line of mev-app.

#include "mev/App/HostOptions.h"

#include <gtest/gtest.h>

namespace mev::testing {
namespace {

// Takes the arguments without a program name. Between them the three calls cover a full serve
// line, a stdio line with the message limit that the first one leaves out, and the defaults of an
// empty line.
TEST(HostOptionsTest, ParsesEveryFlag) {
  auto options = HostOptions::parse({"--serve", "--container", "c", "--www", "w", "--port", "8080",
                                     "--open", "--log-level", "debug"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->transport, HostOptions::Transport::serve);
  EXPECT_EQ(options->container, "c");
  EXPECT_EQ(options->www, "w");
  EXPECT_EQ(options->port, 8080);
  // `--open` takes no value: the `--log-level` that follows it must still be read as a flag of its
  // own, which the next check confirms.
  EXPECT_TRUE(options->open);
  EXPECT_EQ(options->logLevel, platform::LogLevel::debug);

  auto stdio = HostOptions::parse({"--stdio", "--container", "c", "--max-message", "4096"});
  ASSERT_TRUE(stdio);
  EXPECT_EQ(stdio->transport, HostOptions::Transport::stdio);
  EXPECT_EQ(stdio->maxMessageBytes, 4096u);

  auto defaults = HostOptions::parse({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->transport, HostOptions::Transport::serve);
  EXPECT_EQ(defaults->port, 0);
  EXPECT_FALSE(defaults->container);
  EXPECT_EQ(defaults->logLevel, platform::LogLevel::warn);
  // The default is 1 GiB, 1,073,741,824 bytes; the 64-bit operand matches the unsigned type of the
  // field in the comparison.
  EXPECT_EQ(defaults->maxMessageBytes, std::uint64_t{1} << 30);
}

TEST(HostOptionsTest, MaxInFlightBelongsToServe) {
  auto options = HostOptions::parse({"--max-in-flight", "67108864"});
  ASSERT_TRUE(options);
  // 64 shifted left by 20 is 64 × 1,048,576 = 67,108,864, the number given on the command line.
  EXPECT_EQ(options->maxInFlightBytes, std::uint64_t{64} << 20);
  EXPECT_EQ(HostOptions::parse({})->maxInFlightBytes, std::uint64_t{1} << 30);

  // The first three lines fail on the value: absent, zero, or with a unit. The last has a plain
  // number and is refused for its transport, so the limit cannot be given together with `--stdio`.
  // Each message has to name the flag.
  for (std::vector<std::string> arguments :
       std::vector<std::vector<std::string>>{{"--max-in-flight"},
                                             {"--max-in-flight", "0"},
                                             {"--max-in-flight", "64M"},
                                             {"--stdio", "--max-in-flight", "4096"}}) {
    auto refused = HostOptions::parse(arguments);
    ASSERT_FALSE(refused) << arguments.back();
    EXPECT_NE(refused.error().find("--max-in-flight"), std::string::npos) << refused.error();
  }
}

// Unlike the in-flight limit, these two flags are accepted with `--stdio` as well as under the
// default serve transport.
TEST(HostOptionsTest, BackgroundTransferLimitsInBothTransports) {
  auto options = HostOptions::parse({"--stdio", "--max-transfers", "2", "--max-per-host", "1"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->maxTransfers, 2);
  EXPECT_EQ(options->maxPerHost, 1);
  EXPECT_EQ(HostOptions::parse({})->maxTransfers, 6);
  EXPECT_EQ(HostOptions::parse({})->maxPerHost, 4);
  // Both flags share one range and one wording, compared in full here, so a change to either limit
  // or to the text must be made in this test too. The values 0 and 1001 lie one step outside the
  // range on either side.
  for (const char* flag : {"--max-transfers", "--max-per-host"}) {
    for (std::vector<std::string> arguments :
         std::vector<std::vector<std::string>>{{flag}, {flag, "0"}, {flag, "1001"}, {flag, "x"}}) {
      auto refused = HostOptions::parse(arguments);
      ASSERT_FALSE(refused) << flag;
      EXPECT_EQ(refused.error(), std::string(flag) + " needs a number from 1 to 1000");
    }
  }
}

// The environment's value comes in as the second argument of `parse`, so the cases need not change
// the variables of the test process.
TEST(HostOptionsTest, LogLevelFromTheFlagElseTheEnvironmentElseWarn) {
  using platform::LogLevel;
  // `variable` is empty where the environment has no setting. The "loud" case shows that a bad
  // variable does no harm once a flag has decided the level; without a flag, an unknown level is
  // an error, as the last test of the file checks.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> variable;
    LogLevel expected;
  } cases[] = {
      {"default", {}, std::nullopt, LogLevel::warn},
      {"flag", {"--log-level", "error"}, std::nullopt, LogLevel::error},
      {"environment", {}, "info", LogLevel::info},
      {"empty environment", {}, "", LogLevel::warn},
      {"the flag wins", {"--log-level", "debug"}, "error", LogLevel::debug},
      {"the flag wins over a bad variable", {"--log-level", "info"}, "loud", LogLevel::info},
      {"the last flag wins", {"--log-level", "error", "--log-level", "info"}, {}, LogLevel::info},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, which matters because a failed `ASSERT_TRUE` leaves the
    // whole test and the later cases do not run.
    SCOPED_TRACE(c.name);
    auto options = HostOptions::parse(c.arguments, c.variable);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->logLevel, c.expected);
  }
}

TEST(HostOptionsTest, UsageErrors) {
  // Port 65536 is one more than 65535, the highest that 16 bits hold. `--port 0` repeats the
  // default and is still refused with `--stdio`, so the check must go by the flag's presence, not
  // by its value. `--open` stands before `--stdio`, so a conflict has to be found whichever flag
  // comes first.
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
      {"max-message without a value", {"--max-message"}},
      {"max-message of no bytes", {"--max-message", "0"}},
      {"max-message with a unit", {"--max-message", "1M"}},
      {"max-message negative", {"--max-message", "-1"}},
      {"both transports", {"--stdio", "--serve"}},
      {"stdio with a port", {"--stdio", "--port", "0"}},
      {"stdio with --open", {"--open", "--stdio"}},
      {"stdio with a web app", {"--stdio", "--www", "w"}},
      {"log level without a value", {"--log-level"}},
      {"unknown log level", {"--log-level", "loud"}},
      {"log level in capitals", {"--log-level", "INFO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = HostOptions::parse(c.arguments);
    ASSERT_FALSE(options);
    EXPECT_FALSE(options.error().empty());
    // The wording is left free here, but each message must be a single line without a closing
    // newline.
    EXPECT_EQ(options.error().find('\n'), std::string::npos);
  }
}

TEST(HostOptionsTest, UnknownLevelInTheEnvironmentIsAUsageError) {
  // With no `--log-level` to override it, the variable decides, and the message must name it
  // because nothing on the command line points to the cause.
  auto options = HostOptions::parse({"--stdio"}, "verbose");
  ASSERT_FALSE(options);
  EXPECT_NE(options.error().find("MEV_LOG_LEVEL"), std::string::npos) << options.error();
}

}  // namespace
}  // namespace mev::testing
