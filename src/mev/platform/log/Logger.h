#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mev/platform/log/LogLevel.h"

namespace mev::platform {

/// A level filter in front of standard error (or any sink): every event is one line, written
/// whole, and only events at or above the logger's level pass.
///
///   Logger log(LogLevel::warn, "mev-app");
///   log.warn("no browser window")    => "mev-app: warn: no browser window\n" on standard error
///   log.info("downloaded a.txt")     => nothing (below warn)
///   log.error("bad\nthing")          => "mev-app: error: bad\\nthing\n"
///
/// Line feeds and other control characters inside a message are written as escapes ("\n",
/// "\r", "\x1B"), so that a message from a server or a file name can never start a line of its
/// own. Tabs and non-ASCII bytes stay as they are.
///
/// The level is fixed at construction; whoever logs is handed a logger when it is made, and
/// there is no process-wide logger.
/// Thread rules: immutable; log from any thread. The sink is called with one whole line at a
/// time and must keep concurrent lines apart (the standard error sink writes each line in one
/// call under the stream's lock).
class Logger {
 public:
  /// Receives one rendered line, ended by a line feed.
  using Sink = std::function<void(std::string_view line)>;

  /// Lines are "<name>: <level>: <message>", or "<level>: <message>" without a name.
  explicit Logger(LogLevel level, std::string name = {}, Sink sink = standardError());

  /// A logger that lets nothing through (for code made without one).
  static std::shared_ptr<const Logger> silent();
  /// Writes each line to standard error in one call and flushes it.
  static Sink standardError();

  LogLevel level() const { return level_; }
  /// True when an event at `level` would be written; callers skip costly messages otherwise.
  bool isEnabled(LogLevel level) const;

  void log(LogLevel level, std::string_view message) const;
  void error(std::string_view message) const { log(LogLevel::error, message); }
  void warn(std::string_view message) const { log(LogLevel::warn, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void debug(std::string_view message) const { log(LogLevel::debug, message); }

  /// The line `log` writes, whatever the logger's level.
  std::string line(LogLevel level, std::string_view message) const;

 private:
  LogLevel level_;
  std::string name_;
  Sink sink_;
};

}  // namespace mev::platform
