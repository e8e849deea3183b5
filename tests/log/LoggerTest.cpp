// The level filter and the one-line rendering of the platform's logger.

#include "mev/platform/log/Logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mev::platform {
namespace {

/// A logger at `level` whose lines are kept in `lines`.
Logger recording(LogLevel level, std::vector<std::string>& lines, std::string name = "host") {
  // The sink keeps a reference to the vector, so the vector has to outlive the logger.
  return Logger(level, std::move(name),
                [&lines](std::string_view line) { lines.emplace_back(line); });
}

TEST(LoggerTest, LetsThroughTheEventsAtOrAboveItsLevel) {
  const LogLevel all[] = {LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug};
  struct Case {
    LogLevel threshold;
    std::vector<std::string> expected;
  } cases[] = {
      {LogLevel::error, {"host: error: e\n"}},
      {LogLevel::warn, {"host: error: e\n", "host: warn: w\n"}},
      {LogLevel::info, {"host: error: e\n", "host: warn: w\n", "host: info: i\n"}},
      {LogLevel::debug,
       {"host: error: e\n", "host: warn: w\n", "host: info: i\n", "host: debug: d\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(logLevelName(c.threshold));
    std::vector<std::string> lines;
    Logger log = recording(c.threshold, lines);
    log.error("e");
    log.warn("w");
    log.info("i");
    log.debug("d");
    EXPECT_EQ(lines, c.expected);
    for (LogLevel level : all) {
      // The numeric values grow from error to debug, so an event passes when its value is at most
      // the threshold's: at warn, error and warn pass while info and debug do not.
      EXPECT_EQ(log.isEnabled(level), static_cast<int>(level) <= static_cast<int>(c.threshold));
    }
  }
}

TEST(LoggerTest, EveryEventIsOneLineWithBreaksAndControlsEscaped) {
  struct Case {
    const char* name;
    // A std::string rather than a const char*, which would end at the nul and lose the rest of
    // "a\0b".
    std::string message;
    std::string expected;
  } cases[] = {
      {"plain", "all good", "warn: all good\n"},
      {"line feed", "first\nsecond\n", "warn: first\\nsecond\\n\n"},
      {"carriage return", "a\r\nb", "warn: a\\r\\nb\n"},
      {"escape and delete", std::string("\x1B[31mred\x7F"), "warn: \\x1B[31mred\\x7F\n"},
      {"nul", std::string("a\0b", 3), "warn: a\\x00b\n"},
      {"tab and UTF-8 stay", "a\tb \xC3\xA9", "warn: a\tb \xC3\xA9\n"},
      {"empty", "", "warn: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    // With an empty name the prefix is left out together with its colon, so the line starts at the
    // level.
    recording(LogLevel::warn, lines, "").warn(c.message);
    // Comparing the whole vector also shows that the sink is called once per event, even for a
    // message with two line feeds, and that the closing line feed is the sole raw one.
    EXPECT_EQ(lines, std::vector<std::string>{c.expected});
  }
}

TEST(LoggerTest, LevelNamesAreExact) {
  for (LogLevel level : {LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug}) {
    EXPECT_EQ(logLevelNamed(logLevelName(level)), level);
  }
  // Matching is exact: case, a leading blank and longer spellings are refused, not corrected.
  for (const char* name : {"", "WARN", "warning", " info", "trace"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(logLevelNamed(name), std::nullopt);
  }
}

TEST(LoggerTest, SilentLoggerWritesNothing) {
  auto silent = Logger::silent();
  testing::internal::CaptureStderr();
  // Uses the most severe level, which passes at each threshold tested above, so the silence cannot
  // come from an ordinary level filter.
  silent->error("lost");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace mev::platform
