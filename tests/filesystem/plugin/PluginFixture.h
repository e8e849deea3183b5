/*
 * Gives each test its own container and loaded plug-in, runs methods by name through invoke, and
 * returns the recording that received the outcome, for the test or expectRejected to examine.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RecordingCall.h"
#include "TempContainer.h"
#include "mev/FilesystemPlugin/FilesystemPlugin.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {

/// A loaded plug-in over the file manager of a fresh temp container.
class PluginFixture : public ::testing::Test {
 protected:
  PluginFixture() { plugin.onLoad(); }

  std::shared_ptr<RecordingCall> call(const std::string& method, JsObject options) {
    return callOn(plugin, method, std::move(options));
  }

  // Takes the target as a parameter so a test can drive another plug-in instance. A false result
  // from invoke is reported with EXPECT, as ASSERT cannot be used in a function that returns a
  // value.
  static std::shared_ptr<RecordingCall> callOn(BridgePlugin& target, const std::string& method,
                                               JsObject options) {
    auto recording = std::make_shared<RecordingCall>(method, std::move(options));
    EXPECT_TRUE(target.invoke(method, recording)) << method;
    return recording;
  }

  /// The file URL text of a path below the container.
  std::string urlOf(const std::string& relative) const {
    return platform::URL::fileURL(container.at(relative)).absoluteString();
  }

  static void expectRejected(const RecordingCall& call, int code, const std::string& message) {
    const auto& settlement = call.only();
    EXPECT_FALSE(settlement.resolved);
    char codeText[32];
    // Pads the number to four digits: 5 becomes ZT-PLUG-FILE-0005.
    std::snprintf(codeText, sizeof codeText, "ZT-PLUG-FILE-%04d", code);
    EXPECT_EQ(settlement.code, std::optional<std::string>(codeText));
    EXPECT_EQ(settlement.message, message);
    EXPECT_FALSE(settlement.hasUnderlying);
    EXPECT_FALSE(settlement.hasErrorData);
  }

  // Must stay declared before plugin, whose initializer calls it; members are destroyed in reverse
  // order, so the plug-in goes first.
  TempContainer container;
  FilesystemPlugin plugin{container.fileManager()};
};

}  // namespace mev::testing
