// Results with a large text written as head, produced body and trailer: the same bytes as the
// message written whole, escaping across block boundaries included, and the length known first.

#include <gtest/gtest.h>

#include <string>

#include "mev/platform/bridge/JsonWriter.h"
#include "mev/platform/bridge/ProtocolMessage.h"
#include "mev/platform/bridge/StreamedMessage.h"

namespace mev::testing {
namespace {

using platform::bridge::JsonWriter;
using platform::bridge::ProtocolMessage;
using platform::bridge::StreamedMessage;

// Taken from the writer, so the cases stay on the block boundary and the threshold if these values
// change.
constexpr std::size_t kBlock = JsonWriter::streamBlock;
constexpr std::size_t kThreshold = JsonWriter::streamedTextThreshold;

// The reference for the comparisons. It uses the same call and flag as streamedResult, so the two
// differ only in the target they write to.
std::string wholeResult(const JsObject& data) {
  std::string text;
  ProtocolMessage::resolved(text, {"7", "Filesystem", "readFile"}, false, &data);
  return text;
}

StreamedMessage streamedResult(const JsObject& data) {
  StreamedMessage message;
  ProtocolMessage::resolved(message, {"7", "Filesystem", "readFile"}, false, &data);
  return message;
}

/// The body as its producer hands it over, block by block.
std::string producedBody(const StreamedMessage& message, std::size_t* blocks = nullptr) {
  std::string body;
  if (blocks) *blocks = 0;
  message.body([&](std::string_view block) {
    body.append(block);
    if (blocks) ++*blocks;
    // True asks for the next block; AProducerStopsWhenTheSinkRefuses covers the other answer.
    return true;
  });
  return body;
}

/// `size` plain bytes with `insert` placed so that it starts `before` bytes ahead of the first
/// block boundary.
std::string across(std::size_t size, std::string_view insert, std::size_t before) {
  // The insert replaces as many bytes as it has, so the size stays `size`. With `before` 1, the
  // two bytes C3 A9 land on either side: C3 ends the first block and A9 starts the second. The
  // insert has to fit into the text, or the text would grow.
  std::string text(size, 'x');
  text.replace(kBlock - before, insert.size(), insert);
  return text;
}

TEST(StreamedMessageTest, LargeStringsStreamTheSameBytesAsTheWholeMessage) {
  std::string escapes(3 * kBlock + 5, 'a');
  // 4099 leaves a remainder of 4 when divided by 5, so the index runs through 0, 4, 3, 2, 1 and
  // all five characters occur: quote, backslash, line feed, a control character and tab.
  for (std::size_t i = 0; i < escapes.size(); i += 4099) escapes[i] = "\"\\\n\x01\t"[i % 5];
  struct Case {
    const char* name;
    std::string text;
  };
  // The last argument of `across` is the number of bytes ahead of the boundary: 3 leaves one byte
  // of a four-byte sequence for the second block, 4 leaves none, and 0 makes the quote the second
  // block's first byte. The last two cases are invalid UTF-8, which must also come out the same
  // both ways.
  const Case cases[] = {
      {"plain, exactly the threshold", std::string(kThreshold, 'p')},
      {"plain, two blocks and a bit", std::string(2 * kBlock + 3, 'q')},
      {"escapes spread over blocks", escapes},
      {"escape right at the boundary", across(2 * kBlock, "\"", 0)},
      {"two-byte sequence across the boundary", across(2 * kBlock, "\xC3\xA9", 1)},
      {"three-byte sequence across the boundary", across(2 * kBlock, "\xE2\x82\xAC", 2)},
      {"four-byte sequence across the boundary", across(2 * kBlock, "\xF0\x9F\x98\x80", 3)},
      {"four-byte sequence ending at the boundary", across(2 * kBlock, "\xF0\x9F\x98\x80", 4)},
      {"stray continuation bytes at the boundary", across(2 * kBlock, "\x80\x80\x80\x80\x80", 2)},
      {"lead byte cut short at the boundary", across(2 * kBlock, "\xE2\x82z", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject data{{"data", JsValue(c.text)}};
    StreamedMessage message = streamedResult(data);
    ASSERT_TRUE(message.hasBody());
    std::size_t blocks = 0;
    const std::string body = producedBody(message, &blocks);
    // The length counts escaped bytes: a quote in the text takes two in the body.
    EXPECT_EQ(message.bodyLength, body.size());
    // A text of 2 * kBlock + 3 bytes has to come in at least two blocks, not as one piece.
    EXPECT_GE(blocks, c.text.size() / kBlock);
    EXPECT_EQ(message.head + body + message.trailer, wholeResult(data));
    // The head stops inside the opened string, and the trailer starts with its closing quote and
    // then closes both objects.
    EXPECT_TRUE(message.head.ends_with(R"("data":{"data":")")) << message.head;
    EXPECT_EQ(message.trailer, R"("}})");
  }
}

TEST(StreamedMessageTest, OnlyTheFirstLargeTextStreamsAndShortOnesStayInline) {
  // One byte below the threshold stays inline; the case of exactly the threshold above streams.
  // Without a body, the head is the whole message.
  JsObject shortOnly{{"data", JsValue(std::string(kThreshold - 1, 's'))}};
  EXPECT_FALSE(streamedResult(shortOnly).hasBody());
  EXPECT_EQ(streamedResult(shortOnly).head, wholeResult(shortOnly));

  // Keys keep their order: the second large text is written into the trailer as it is.
  JsObject two{{"a", JsValue(std::string(kThreshold, 'a'))},
               {"b", JsValue(std::string(kThreshold, 'b'))},
               {"c", JsValue(1)}};
  StreamedMessage message = streamedResult(two);
  ASSERT_TRUE(message.hasBody());
  // The letters need no escaping, so the body is as long as the text.
  EXPECT_EQ(message.bodyLength, kThreshold);
  EXPECT_EQ(message.whole(), wholeResult(two));
  EXPECT_TRUE(message.trailer.ends_with(R"(","c":1}})"));
}

// Builds a text whose length is promised before its producer runs: blocks of 4, 4 and 4 bytes give
// 12. The producer keeps its own copy of the blocks and changes nothing, so it can run repeatedly,
// as the tests need when they write the same value both ways.
JsStreamedText producedText(std::vector<std::string> blocks,
                            JsStreamedText::Content content = JsStreamedText::Content::plainText) {
  std::uint64_t length = 0;
  for (const auto& block : blocks) length += block.size();
  return JsStreamedText(
      length,
      [blocks](const JsStreamedText::Sink& sink) {
        for (const auto& block : blocks) {
          // Passes the sink's refusal on, so the caller learns that the text is incomplete.
          if (!sink(block)) return false;
        }
        return true;
      },
      content);
}

TEST(StreamedMessageTest, AStreamedTextIsItsProducersBytesWrittenOrStreamed) {
  JsStreamedText text = producedText({"QUJD", "REVG", "Rw=="});
  JsObject data{{"data", JsValue(text)}};
  // The same characters as an ordinary string, which is what both ways of writing have to match.
  const std::string expected =
      wholeResult(JsObject{{"data", JsValue(std::string("QUJDREVGRw=="))}});
  EXPECT_EQ(wholeResult(data), expected);
  StreamedMessage message = streamedResult(data);
  ASSERT_TRUE(message.hasBody());
  EXPECT_EQ(message.bodyLength, 12u);
  EXPECT_EQ(message.whole(), expected);
  EXPECT_EQ(text.text(), "QUJDREVGRw==");
  // Base64 from the encoder is written unlooked-at, to the same bytes.
  JsObject base64{
      {"data", JsValue(producedText({"QUJD", "REVG", "Rw=="}, JsStreamedText::Content::base64))}};
  EXPECT_EQ(wholeResult(base64), expected);
  EXPECT_EQ(streamedResult(base64).whole(), expected);

  // A byte that would need escaping breaks the text's promise: it becomes "?", so the message
  // keeps its length and stays valid.
  const std::string q(100, 'Q');
  JsObject broken{
      {"data", JsValue(producedText({"ab\"c", "d\xC3\xA9", q + "\"" + q + "\x80\x1F" + q}))}};
  const std::string safe =
      wholeResult(JsObject{{"data", JsValue("ab?cd??" + q + "?" + q + "??" + q)}});
  EXPECT_EQ(wholeResult(broken), safe);
  EXPECT_EQ(streamedResult(broken).whole(), safe);
  EXPECT_EQ(streamedResult(broken).size(), safe.size());
}

TEST(StreamedMessageTest, AProducerStopsWhenTheSinkRefuses) {
  JsObject data{{"data", JsValue(std::string(3 * kBlock, 'r'))}};
  StreamedMessage message = streamedResult(data);
  int blocks = 0;
  // The sink accepts the first block and refuses the second. The text has at least three, so a
  // count of 2 shows that the producer stopped at once and passed the refusal on as false.
  EXPECT_FALSE(message.body([&](std::string_view) { return ++blocks < 2; }));
  EXPECT_EQ(blocks, 2);
}

}  // namespace
}  // namespace mev::testing
