// Binary messages both ways: a call's header and raw bytes read back into the call's options
// without a copy, the malformed ones refused with the reason; a result with bytes written as its
// header and the raw bytes, and as base64 where only text travels.

#include <gtest/gtest.h>

#include <string>

#include "mev/platform/bridge/IncomingMessage.h"
#include "mev/platform/bridge/JsonWriter.h"
#include "mev/platform/bridge/ProtocolMessage.h"

namespace mev::testing {
namespace {

using platform::bridge::IncomingMessage;
using platform::bridge::ProtocolMessage;
using platform::bridge::StreamedMessage;

// Builds binary messages by hand, as four length bytes with the most significant first, then the
// JSON header, then the raw bytes, and checks parsing and writing against them. A length of 300 is
// written as 00 00 01 2C. The claimed length is a parameter of its own so that a test can make it
// disagree with the header. Messages with a true length serve both as input for the parser and as
// the expected output of the writer.
std::string framed(const std::string& header, const std::string& bytes, std::size_t claimed) {
  std::string message;
  for (int shift = 24; shift >= 0; shift -= 8) message.push_back(char((claimed >> shift) & 0xFF));
  return message + header + bytes;
}

std::string framed(const std::string& header, const std::string& bytes) {
  return framed(header, bytes, header.size());
}

// The "bytes" member names the option that receives the raw bytes; options itself holds only the
// handle, so "data" can come from nowhere else.
const std::string writeCall =
    R"({"type":"call","callbackId":"7","pluginId":"Filesystem","methodName":"write",)"
    R"("bytes":"data","options":{"handle":"H"}})";

TEST(BinaryMessageTest, TheBytesBecomeTheNamedOptionAsTheyAre) {
  // The explicit length is needed because the content starts with a zero byte, which would
  // otherwise end the string at once. The line feed and the quote would need escaping in JSON, and
  // 0xFF is not valid UTF-8, so any detour through text would show.
  const std::string bytes("\0\x01\xFF\n\"", 5);
  auto call = IncomingMessage::parseBinary(framed(writeCall, bytes));
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->methodName, "write");
  ASSERT_TRUE(call->options);
  EXPECT_EQ(*call->options->at("handle").asString(), "H");
  const JsBytes* data = call->options->at("data").asBytes();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->data()), data->size()), bytes);

  // Nothing after the header is still a valid message: the option is present with size 0, not
  // missing.
  auto empty = IncomingMessage::parseBinary(framed(writeCall, ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->options->at("data").asBytes()->size(), 0u);
}

TEST(BinaryMessageTest, MalformedMessagesAreRefusedWithTheirReason) {
  const std::string noBytes = R"({"type":"call","callbackId":"8","pluginId":"P","methodName":"m"})";
  const std::string notCall = R"({"type":"openUrl","urls":[],"bytes":"data"})";
  // A refusal returns the callbackId wherever the header reveals one, even from the broken JSON
  // that holds "9". The second row claims three bytes more than its header has while only two
  // follow, so the header would end one byte past the message.
  struct Case {
    const char* name;
    std::string message;
    const char* reason;
    std::optional<std::string> callbackId;
  } cases[] = {
      {"short", std::string("\0\0", 2), "a binary message needs a 4-byte header length", {}},
      {"header longer than the message",
       framed(writeCall, "ab", writeCall.size() + 3),
       "a binary message's header of",
       {}},
      {"header not JSON", framed("{\"callbackId\":\"9\",", "x"), "not valid JSON", "9"},
      {"not a call", framed(notCall, "x"), "a binary message must carry a call", {}},
      {"no bytes member", framed(noBytes, "x"), "a binary call needs \"bytes\"", "8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = IncomingMessage::parseBinary(c.message);
    ASSERT_FALSE(call);
    EXPECT_NE(call.error().message.find(c.reason), std::string::npos) << call.error().message;
    EXPECT_EQ(call.error().callbackId, c.callbackId);
  }
}

TEST(BinaryMessageTest, AResultWithBytesIsItsHeaderThenTheRawBytes) {
  const std::string bytes("\x01\x02\x03", 3);
  JsObject data;
  data.emplace("data", JsValue(JsBytes(bytes)));
  data.emplace("bytesRead", JsValue(3));
  StreamedMessage message;
  // The last argument names the member that leaves the JSON: the header's "data" keeps only
  // bytesRead, and "bytes" says where the raw bytes belong.
  ProtocolMessage::resolvedWithBytes(message, {"7", "Filesystem", "read"}, false, data, "data");
  const std::string header =
      R"({"type":"result","callbackId":"7","pluginId":"Filesystem","methodName":"read",)"
      R"("success":true,"keepAlive":false,"bytes":"data","data":{"bytesRead":3}})";
  EXPECT_TRUE(message.binary);
  EXPECT_EQ(message.whole(), framed(header, bytes));
  // The size includes the 4-byte length in front as well as the three raw bytes behind the header.
  EXPECT_EQ(message.size(), 4 + header.size() + 3);

  // Where only text travels the same result is JSON, its bytes as base64.
  std::string text;
  // The bytes 01 02 03 split into the 6-bit values 0, 16, 8 and 3, which base64 writes as AQID.
  ProtocolMessage::resolved(text, {"7", "Filesystem", "read"}, false, &data);
  EXPECT_NE(text.find(R"("data":"AQID")"), std::string::npos) << text;
}

}  // namespace
}  // namespace mev::testing
