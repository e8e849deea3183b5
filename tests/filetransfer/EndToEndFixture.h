#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "HttpTestServer.h"
#include "TempContainer.h"
#include "TransferApp.h"
#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {

/// A body of distinct bytes, so that a piece in the wrong place shows; `seed` makes another file.
inline std::string bodyOf(std::size_t size, unsigned seed = 0) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    body[i] = static_cast<char>((i * 7 + i / 251 + seed * 13) & 0xff);
  }
  return body;
}

/// The lowercase hex digest of `bytes`.
inline std::string hexDigest(platform::Digest::Algorithm algorithm, const std::string& bytes) {
  platform::Digest digest(algorithm);
  digest.update(platform::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return digest.finishHex();
}

/// A running `mev-app --stdio` over a fresh temp container, and an HTTP server on 127.0.0.1.
class EndToEndFixture : public ::testing::Test {
 protected:
  /// The file URL text of a path below the container.
  std::string fileURL(const std::string& relative) const {
    return platform::URL::fileURL(container.at(relative)).absoluteString();
  }
  /// "downloadFile" options of `route` into Documents/f.bin, with `extra` on top.
  JsObject download(const std::string& route, JsObject extra = {}) {
    JsObject options{{"url", server.url(route)}, {"path", fileURL("Documents/f.bin")}};
    for (auto& [key, value] : extra) options[key] = value;
    return options;
  }
  /// The names in the container's tmp/.
  std::set<std::string> temporaryFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(container.at("tmp"))) {
      names.insert(entry.path().filename().string());
    }
    return names;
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
