#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "MevAppProcess.h"
#include "TempContainer.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {

/// A running `mev-app --stdio` over a fresh temp container (its working directory) and an HTTP
/// server on 127.0.0.1, for calls of the Filesystem plug-in's "downloadFile".
class LegacyDownloadApp : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    auto ready = app.nextMessage();
    ASSERT_TRUE(ready.has_value()) << app.stderrText();
    ASSERT_EQ(ready->value("type", ""), "ready");
  }

  // Every call has had its final message, so the host ends cleanly (and, in sanitizer builds,
  // without findings).
  void TearDown() override {
    app.closeStdin();
    EXPECT_EQ(app.waitForExit(), 0) << app.stderrText();
  }

  /// Calls "downloadFile" and waits for its final message.
  json download(const json& options) {
    std::string id = std::to_string(++lastCallbackId_);
    json line = {{"type", "call"},
                 {"callbackId", id},
                 {"pluginId", "Filesystem"},
                 {"methodName", "downloadFile"},
                 {"options", options}};
    EXPECT_TRUE(app.send(line.dump()));
    auto result = app.waitFor([&](const json& m) {
      return m.value("type", "") == "result" && m.value("callbackId", "") == id;
    });
    EXPECT_TRUE(result.has_value()) << "no result; stderr: " << app.stderrText();
    return result.value_or(json::object());
  }

  /// The "progress" events of the Filesystem plug-in received so far, in order.
  std::vector<json> progressEvents() const {
    std::vector<json> events;
    for (const json& m : app.skippedMessages()) {
      if (m.value("type", "") == "event" && m.value("pluginId", "") == "Filesystem" &&
          m.value("eventName", "") == "progress") {
        events.push_back(m.value("data", json::object()));
      }
    }
    return events;
  }

  /// The file URL text of a path below the container.
  std::string urlOf(const std::string& relative) const {
    return platform::URL::fileURL(container.at(relative)).absoluteString();
  }

  static void expectResolvedWithPath(const json& result, const std::string& path) {
    EXPECT_EQ(result.value("success", false), true) << result.dump();
    EXPECT_EQ(result.value("keepAlive", true), false);
    EXPECT_EQ(result.value("data", json()), json({{"path", path}}));
  }
  /// A rejection with exactly this message and code (absent: no code).
  static void expectRejected(const json& result, const std::string& message,
                             std::optional<std::string> code) {
    ASSERT_EQ(result.value("success", true), false) << result.dump();
    const json error = result.value("error", json::object());
    EXPECT_EQ(error.value("message", ""), message);
    if (code) {
      EXPECT_EQ(error.value("code", ""), *code);
    } else {
      EXPECT_FALSE(error.contains("code")) << error.dump();
    }
    EXPECT_FALSE(error.contains("data")) << error.dump();
  }

  TempContainer container;
  HttpTestServer server;
  // At debug, so that every log line of a download reaches standard error.
  MevAppProcess app{{"--stdio", "--container", container.path(), "--log-level", "debug"},
                    container.path()};

 private:
  int lastCallbackId_ = 0;
};

}  // namespace mev::testing
