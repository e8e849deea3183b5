/*
 * Starts the app over a container of its own for each test and offers shared checks on its
 * answers. The checks take all results of one call: a success must be the only one, while a
 * rejection is read from the last, as chunks may come before it.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilesystemApp.h"
#include "TempContainer.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {

/// A running `mev-app --stdio` over a fresh temp container (its working directory).
class AppFixture : public ::testing::Test {
 protected:
  /// The file URL text of a path below the container.
  std::string urlOf(const std::string& relative) const {
    return platform::URL::fileURL(container.at(relative)).absoluteString();
  }

  static void expectResolved(const std::vector<AppResult>& results, const JsObject& data) {
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].success) << results[0].message;
    EXPECT_FALSE(results[0].keepAlive);
    EXPECT_EQ(results[0].data, data);
  }
  static void expectResolvedEmpty(const std::vector<AppResult>& results) {
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].success) << results[0].message;
    EXPECT_FALSE(results[0].keepAlive);
    EXPECT_FALSE(results[0].data.has_value());
  }
  static void expectRejected(const std::vector<AppResult>& results, int code,
                             const std::string& message) {
    // Fails on an empty list but returns only from itself, hence the second look at the list
    // below.
    expectRejectedWithPrefix(results, code, message);
    if (!results.empty()) {
      EXPECT_EQ(results.back().message, message);
    }
  }
  /// A rejection (after any chunks) whose message begins with `prefix`.
  static void expectRejectedWithPrefix(const std::vector<AppResult>& results, int code,
                                       const std::string& prefix) {
    ASSERT_FALSE(results.empty());
    const AppResult& last = results.back();
    EXPECT_FALSE(last.success);
    char codeText[32];
    // The number is padded to four digits: 6 gives ZT-PLUG-FILE-0006.
    std::snprintf(codeText, sizeof codeText, "ZT-PLUG-FILE-%04d", code);
    EXPECT_EQ(last.code, std::optional<std::string>(codeText)) << last.message;
    EXPECT_TRUE(last.message.starts_with(prefix)) << last.message;
  }

  // Declared before `app`, which is built from it and must be destroyed first.
  TempContainer container;
  FilesystemApp app{container};
};

}  // namespace mev::testing
