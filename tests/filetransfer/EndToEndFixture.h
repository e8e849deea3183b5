#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "HttpTestServer.h"
#include "TempContainer.h"
#include "TransferApp.h"
#include "mev/foundation/URL.h"

namespace mev::testing {

/// A running `mev-app --stdio` over a fresh temp container, and an HTTP server on 127.0.0.1.
class EndToEndFixture : public ::testing::Test {
 protected:
  /// The file URL text of a path below the container.
  std::string fileURL(const std::string& relative) const {
    return platform::URL::fileURL(container.at(relative)).absoluteString();
  }
  static std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
  }
  /// Checks a rejection: code "ZT-PLUG-FLTR-%04d" of `number`, the message, and error data whose
  /// "code" and "message" repeat them; no underlying error object.
  static void expectRejected(const TransferApp::Outcome& outcome, int number,
                             const std::string& message) {
    ASSERT_FALSE(outcome.resolved()) << outcome.result.dump();
    const auto& error = outcome.data();
    char code[32];
    std::snprintf(code, sizeof code, "ZT-PLUG-FLTR-%04d", number);
    EXPECT_EQ(error.value("code", ""), code);
    EXPECT_EQ(error.value("message", ""), message);
    EXPECT_FALSE(error.contains("underlying"));
    ASSERT_TRUE(error.contains("data"));
    EXPECT_EQ(error["data"].value("code", ""), code);
    EXPECT_EQ(error["data"].value("message", ""), message);
  }

  HttpTestServer server;
  TempContainer container;
  TransferApp app{container};
};

}  // namespace mev::testing
