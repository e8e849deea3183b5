// The real mev-app over stdio writing large results as they are produced: the message bytes are
// those of the result written whole (block boundaries, n mod 3, escaping, text encodings), a
// text that does not decode sends its rejection alone, and a 600 MiB base64 result arrives whole.

#include <gtest/gtest.h>

#include <string>

#include "LargeResultFile.h"
#include "MevAppProcess.h"
#include "SanitizedBuild.h"
#include "TempContainer.h"
#include "mev/platform/bridge/ProtocolMessage.h"
#include "mev/platform/foundation/Base64.h"

namespace mev::testing {
namespace {

using json = nlohmann::json;
using platform::bridge::ProtocolMessage;

// Bytes of the file behind one 1 MiB block of base64 text.
constexpr std::size_t kBlockBytes = 3 << 18;

std::string readCall(const std::string& id, const std::string& path,
                     const std::optional<std::string>& encoding) {
  json options = {{"path", path}, {"directory", "DOCUMENTS"}};
  if (encoding) options["encoding"] = *encoding;
  return json{{"type", "call"},
              {"callbackId", id},
              {"pluginId", "Filesystem"},
              {"methodName", "readFile"},
              {"options", options}}
      .dump();
}

/// The result line of a readFile as the bridge wrote it whole, text and all.
std::string wholeResult(const std::string& id, const std::string& text) {
  const JsObject data{{"data", JsValue(text)}};
  std::string line;
  ProtocolMessage::resolved(line, {id, "Filesystem", "readFile"}, false, &data);
  return line;
}

/// Deterministic bytes of every value.
std::string mixedBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

/// Where two long texts first differ, for a failure message that does not print them.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at " + std::to_string(at);
}

TEST(MevAppStreamedResultTest, ResultLinesKeepTheBytesOfTheWholeMessage) {
  std::string text(std::size_t{1} << 20, 't');
  for (std::size_t i = 0; i < text.size(); i += 977) text.replace(i, 3, "\"\\\n");
  text.replace((std::size_t{1} << 20) - 1, 4, "\xF0\x9F\x98\x80");  // across the block boundary
  const std::string utf16Text = "h\xC3\xA9llo \xE2\x82\xAC";
  const std::string utf16File(
      "\xFF\xFE"
      "h\0\xE9\0l\0l\0o\0 \0\xAC\x20",
      16);
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> encoding;
    std::string text;  // the result's text; empty: the content's base64
  };
  std::vector<Case> cases = {
      {"empty file", "", std::nullopt, ""},
      {"n mod 3 = 1", "a", std::nullopt, ""},
      {"n mod 3 = 2", "ab", std::nullopt, ""},
      {"n mod 3 = 0", "abc", std::nullopt, ""},
      {"one byte short of a block", mixedBytes(kBlockBytes - 1), std::nullopt, ""},
      {"exactly a block", mixedBytes(kBlockBytes), std::nullopt, ""},
      {"a block and a byte", mixedBytes(kBlockBytes + 1), std::nullopt, ""},
      {"two blocks and two bytes", mixedBytes(2 * kBlockBytes + 2), std::nullopt, ""},
      {"utf8 text to escape", text, "utf8", text},
      {"utf16 text", utf16File, "utf16", utf16Text},
      {"empty utf8 text", "", "utf8", ""},
  };
  TempContainer container;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    container.writeFile("Documents/f" + std::to_string(i), cases[i].content);
  }
  MevAppProcess app(container);
  ASSERT_TRUE(app.nextMessage()) << app.stderrText();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(i);
    ASSERT_TRUE(app.send(readCall(id, "f" + id, c.encoding)));
    auto line = app.nextLine();
    ASSERT_TRUE(line) << app.stderrText();
    const std::string expected = wholeResult(
        id, c.encoding
                ? c.text
                : platform::base64Encode(platform::Bytes(
                      reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size())));
    EXPECT_TRUE(*line == expected) << firstDifference(*line, expected);
  }
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST(MevAppStreamedResultTest, ATextThatDoesNotDecodeSendsItsRejectionAlone) {
  TempContainer container;
  std::string invalid(std::size_t{2} << 20, 'v');
  invalid[std::size_t{1} << 20] = '\xFF';
  container.writeFile("Documents/bad.txt", invalid);
  container.writeFile("Documents/ok.txt", "ok");
  MevAppProcess app(container);
  ASSERT_TRUE(app.nextMessage()) << app.stderrText();
  ASSERT_TRUE(app.send(readCall("1", "bad.txt", "utf8")));
  ASSERT_TRUE(app.send(readCall("2", "ok.txt", "utf8")));

  auto rejected = app.nextLine();
  ASSERT_TRUE(rejected);
  ASSERT_LT(rejected->size(), std::size_t{4096}) << "more than a rejection was sent";
  json rejection = json::parse(*rejected);
  EXPECT_EQ(rejection["callbackId"], "1");
  EXPECT_EQ(rejection["success"], false);
  EXPECT_TRUE(rejection["error"]["code"].is_string()) << rejection.dump();
  // The next line is the next call's answer: nothing of the file was written in between.
  EXPECT_EQ(app.nextLine(), wholeResult("2", "ok"));
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST(MevAppStreamedResultTest, ASixHundredMebibyteBase64ResultArrivesWhole) {
  // The sanitizers' shadow memory and checks make a smaller file the same test.
  const std::uint64_t size = sanitizedBuild ? std::uint64_t{40} << 20 : std::uint64_t{600} << 20;
  TempContainer container;
  LargeResultFile file(container, "Documents/big.bin", size);
  MevAppProcess app(container);
  ASSERT_TRUE(app.nextMessage()) << app.stderrText();
  ASSERT_TRUE(app.send(readCall("big", "big.bin", std::nullopt)));
  auto line = app.nextLine(std::chrono::minutes(5));
  ASSERT_TRUE(line) << app.stderrText();
  const std::string whole = wholeResult("big", "");
  const std::string head = whole.substr(0, whole.size() - 3);
  file.expectBase64Message(*line, head, R"("}})");
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}

}  // namespace
}  // namespace mev::testing
