// The bridge's JSON writer and reader: escaping, UTF-8 repair, numbers, nesting limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "mev/BridgeContract/JsObjectList.h"
#include "mev/platform/bridge/IncomingMessage.h"
#include "mev/platform/bridge/JsonReader.h"
#include "mev/platform/bridge/JsonWriter.h"

namespace mev::testing {
namespace {

using platform::bridge::JsonReader;
using platform::bridge::JsonWriter;

// The writer appends to the string it is given, quotes included, so the expected texts below carry
// their quotes too.
std::string written(std::string_view text) {
  std::string out;
  JsonWriter(out).string(text);
  return out;
}

// Invalid input is repaired, not refused, with one U+FFFD (EF BF BD) for each bad byte and not one
// for each bad sequence. The overlong pair C0 AF gives two, the three bytes of the surrogate
// three, and the cut-off E2 82 two. Valid text around them stays as it is.
TEST(JsonWriterTest, EscapesOnlyWhatJsonNeedsAndRepairsInvalidUTF8) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"slash and DEL stay", "/\x7f", "\"/\x7f\""},
      {"two-byte UTF-8 stays", "\xC3\xA9", "\"\xC3\xA9\""},
      {"four-byte UTF-8 stays", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"lone continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"invalid lead byte", "\xFF", "\"\xEF\xBF\xBD\""},
      {"overlong encoding", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut-off sequence at the end", "ab\xE2\x82", "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.input), c.expected);
  }
}

// Bytes that need work at every offset of the eight-byte fast path, in long runs.
TEST(JsonWriterTest, LongTextsRoundTripWithSpecialBytesAtEveryOffset) {
  // Offsets 0 to 16 cover each position in two whole eight-byte blocks and the start of a third.
  // The second insertion does the same counted from the end, where the last block may be partly
  // filled; at offset 0 the special text is the very last thing in the string.
  for (std::size_t offset = 0; offset < 17; ++offset) {
    for (std::string special : {"\"", "\\", "\n", "\xC3\xA9", "\x01"}) {
      SCOPED_TRACE(offset);
      std::string text(1000, 'a');
      text.insert(offset, special);
      text.insert(text.size() - offset, special);
      // Read back with a separate JSON library, so a mistake shared by this writer and its own
      // reader cannot hide.
      EXPECT_EQ(nlohmann::json::parse(written(text)).get<std::string>(), text);
    }
  }
  // A fixed seed makes a failure repeatable. The bytes stay below 0x80 because random higher ones
  // would mostly be invalid UTF-8, which the writer replaces, and the text would then not come
  // back equal.
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; i < 100000; ++i) text.push_back(static_cast<char>(random() % 0x80));
  EXPECT_EQ(nlohmann::json::parse(written(text)).get<std::string>(), text);
}

// Whole doubles lose their fraction, so 4.0 is written `4`, and infinity becomes `null` because
// JSON has no number for it. Objects are written in key order: "b" is given before "a" and comes
// out after it.
TEST(JsonWriterTest, NumbersAndValues) {
  struct Case {
    const char* name;
    JsValue value;
    const char* expected;
  } cases[] = {
      {"integer", JsValue(4), "4"},
      {"negative", JsValue(std::int64_t{-12}), "-12"},
      {"largest", JsValue(INT64_MAX), "9223372036854775807"},
      {"double with fraction", JsValue(4.5), "4.5"},
      {"integral double", JsValue(4.0), "4"},
      {"infinity", JsValue(std::numeric_limits<double>::infinity()), "null"},
      {"null", JsValue(), "null"},
      {"flags", JsValue(JsArray{true, false}), "[true,false]"},
      {"nested", JsValue(JsObject{{"b", JsArray{}}, {"a", JsObject{}}}), R"({"a":{},"b":[]})"},
      {"escaped key", JsValue(JsObject{{"k\"", 1}}), R"({"k\"":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    JsonWriter(out).value(c.value);
    EXPECT_EQ(out, c.expected);
  }
}

/// A list over `rows`, each row's values in the order of `keys`.
JsObjectList listOf(std::vector<std::string> keys, const std::vector<std::vector<JsValue>>& rows) {
  // Only a reference to `rows` is captured, so the vector has to live as long as rows are read
  // from the list. Each row needs as many values as there are keys, since the copy goes into a
  // span and is not checked against its size.
  return JsObjectList(std::move(keys), rows.size(),
                      [&rows](std::size_t index, std::span<JsValue> values) {
                        std::copy(rows[index].begin(), rows[index].end(), values.begin());
                      });
}

// A list is written as the JsArray of JsObjects it stands for, byte for byte: members in the
// order of their keys whatever order the list gives them in, keys escaped.
TEST(JsonWriterTest, ObjectListIsWrittenAsItsArrayOfObjects) {
  // Picked to reach each kind of value within a row: text that needs escaping, text that needs
  // repair, null, a nested object, a fraction and a negative number. The keys "uri", "name", `k"`,
  // "size", "ctime" are not sorted, so writing them in the given order would fail.
  const std::vector<std::vector<JsValue>> rows{
      {"file:///C/a%20b", "a \"b\"\n", true, JsValue(std::uint64_t{5}),
       JsValue(std::uint64_t{18446744073709551615u})},  // above INT64_MAX: a double
      {JsValue(), "\xC3\xA9\xFF", JsValue(JsObject{{"b", 1}, {"a", JsArray{}}}), 4.5,
       JsValue(std::int64_t{-1})},
  };
  const std::vector<std::vector<JsValue>> noValues{{}, {}};
  // The three shapes are full rows, two rows without any keys, which stand for two empty objects,
  // and keys without any rows.
  const JsObjectList lists[] = {
      listOf({"uri", "name", "k\"", "size", "ctime"}, rows),
      listOf({}, noValues),
      listOf({"a", "b"}, {}),
  };
  for (const JsObjectList& list : lists) {
    SCOPED_TRACE(list.keys().size());
    std::string flat;
    JsonWriter(flat).objectList(list);
    std::string nested;
    // `toArray` and the ordinary array writer serve as the reference. The direct form must give
    // the same bytes without building the objects first.
    JsonWriter(nested).array(list.toArray());
    EXPECT_EQ(flat, nested);
  }
  // Spelled out because the loop only shows that two routes agree; if `toArray` itself were wrong,
  // both could be wrong together. It also pins the number rule: the unsigned 5 equals the integer
  // 5, while 18446744073709551615 has become a double.
  EXPECT_EQ(lists[0].toArray()[0], JsValue(JsObject{{"uri", "file:///C/a%20b"},
                                                    {"name", "a \"b\"\n"},
                                                    {"k\"", true},
                                                    {"size", 5},
                                                    {"ctime", 18446744073709551615.0}}));
  std::string empty;
  JsonWriter(empty).objectList(lists[2]);
  EXPECT_EQ(empty, "[]");
}

TEST(JsonReaderTest, ReadsValuesOfEveryKind) {
  auto value = JsonReader::parse(
      R"({"s":"t\u00e9","i":-3,"u":18446744073709551615,"d":0.5,"b":true,"n":null,"l":[1,{}]})");
  ASSERT_TRUE(value);
  // Refers into `value`, which must stay alive for as long as `o` is used.
  const JsObject& o = *value->asObject();
  EXPECT_EQ(*o.at("s").asString(), "t\xC3\xA9");
  EXPECT_EQ(o.at("i").asInteger(), -3);
  // 18446744073709551615 is accepted as a number but gives no integer, so a caller that needs one
  // sees it as absent and not as a wrapped negative value.
  EXPECT_TRUE(o.at("u").isNumber());
  EXPECT_FALSE(o.at("u").asInteger());  // above the signed range
  EXPECT_EQ(o.at("d").asDouble(), 0.5);
  EXPECT_EQ(*o.at("b").asBool(), true);
  EXPECT_TRUE(o.at("n").isNull());
  EXPECT_EQ(o.at("l").asArray()->size(), 2u);
}

// The limit is exact: `maxDepth` brackets pass and one more is refused. The million open brackets
// would be refused as unfinished anyway; the point is that the reader gets there without nesting
// that deep, which could exhaust the stack.
TEST(JsonReaderTest, RefusesBadTextAndDeepNesting) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"empty", "", false},
      {"cut off", R"({"a":)", false},
      {"trailing text", "{} x", false},
      {"comment", "{} // c", false},
      {"single quotes", "{'a':1}", false},
      {"nesting at the limit",
       std::string(JsonReader::maxDepth, '[') + std::string(JsonReader::maxDepth, ']'), true},
      {"nesting beyond the limit",
       std::string(JsonReader::maxDepth + 1, '[') + std::string(JsonReader::maxDepth + 1, ']'),
       false},
      {"a million open brackets", std::string(1000000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonReader::parse(c.text).has_value(), c.ok);
  }
}

// Long texts take a faster path through the reader; they must come out exactly as short ones do.
TEST(JsonReaderTest, LongTextsReadExactlyAsShortOnes) {
  std::string plain(100000, 'Q');
  std::string utf8 = std::string(5000, 'a') + "\xC3\xA9\xF0\x9F\x98\x80" + std::string(5000, 'b');
  // The long text stands next to whatever might disturb a shortcut: escapes, a backslash just
  // before the closing quote, a long key, and short client texts that hold a NUL character. The
  // refused rows show that length does not excuse bad UTF-8, a raw control byte or broken JSON.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> value;  // the text under "v", or absent for a refused line
  } cases[] = {
      {"plain", R"({"k":"x","v":")" + plain + R"("})", plain},
      {"UTF-8", R"({"v":")" + utf8 + R"("})", utf8},
      {"escapes inside", R"({"v":")" + plain + R"(\"\\\n"})", plain + "\"\\\n"},
      {"escaped quote at the end", R"({"v":")" + plain + R"(\\"})", plain + "\\"},
      {"client text with \\u0000", R"({"w":"\u0000#0","v":")" + plain + R"("})", plain},
      {"long key", R"({")" + plain + R"(":1,"v":")" + plain + R"("})", plain},
      {"placeholder look-alike", R"({"a":"\u0000#5","v":")" + plain + R"("})", plain},
      {"invalid UTF-8 is refused", R"({"v":")" + plain + "\xFF" + R"("})", std::nullopt},
      {"control byte is refused", R"({"v":")" + plain + "\x01" + R"("})", std::nullopt},
      {"unterminated", R"({"v":")" + plain, std::nullopt},
      {"bad JSON around", R"({"v":")" + plain + R"(",})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = JsonReader::parse(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value());
    // For a refused line the check above was the whole test; there is no object to look into.
    if (!value) continue;
    const JsObject& object = *value->asObject();
    EXPECT_EQ(*object.at("v").asString(), *c.value);
    if (auto w = object.find("w"); w != object.end()) {
      // The explicit length is needed because a C string would end at the leading NUL. The
      // client's three characters have to come back untouched, and not be replaced by the long
      // text beside them.
      EXPECT_EQ(*w->second.asString(), std::string("\0#0", 3));
    }
    if (auto a = object.find("a"); a != object.end()) {
      EXPECT_EQ(*a->second.asString(), std::string("\0#5", 3));
    }
    // The name is compared as text, since comparing the `const char*` pointers would only compare
    // addresses. The key itself is the 100000-character text here, so a long key must come back
    // whole as well.
    if (std::string_view(c.name) == "long key") {
      EXPECT_TRUE(object.contains(plain));
    }
  }
}

}  // namespace
}  // namespace mev::testing

namespace mev::testing {
namespace {

using platform::bridge::IncomingMessage;

// The one option a method takes held stays in the line, not copied; every other text of the
// message reads as the plain reader gives it, so that nothing else sees a held value.
TEST(JsonReaderTest, OnlyTheOptionTheCalledMethodHoldsKeepsItsLongTextInTheLine) {
  const std::string plain(10000, 'Q');
  // Answers which option, if any, a given method takes held. Only method "m" of plug-in "P" names
  // one, and for anything else the parser gets an empty name.
  const auto heldData = [](const std::string& pluginId, const std::string& methodName) {
    return pluginId == "P" && methodName == "m" ? std::string("data") : std::string();
  };
  const auto call = [&](const std::string& method, const std::string& options) {
    return R"({"type":"call","callbackId":"1","pluginId":"P","methodName":")" + method +
           R"(","options":)" + options + "}";
  };
  // The same long text appears under "data", "other" and a nested "data". Only the top-level
  // "data" may be held, so neither length nor name alone is enough.
  const std::string options = R"({"data":")" + plain + R"(","other":")" + plain +
                              R"(","nested":{"data":")" + plain + R"("},"short":"s"})";
  // The line is passed as a shared pointer because the held text is a view into it and needs the
  // line's memory to stay alive.
  auto line = std::make_shared<const std::string>(call("m", options));
  auto message = IncomingMessage::parse(line, heldData);
  ASSERT_TRUE(message);
  const JsObject& read = *std::get<IncomingMessage::Call>(message->content).options;
  const JsStreamedText* held = read.at("data").asStreamedText();
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->heldText());
  EXPECT_EQ(*held->heldText(), plain);
  // The address check proves that nothing was copied: the text has to begin inside the line's own
  // buffer, which equal contents alone would not show.
  EXPECT_TRUE(held->heldText()->data() > line->data() &&
              held->heldText()->data() < line->data() + line->size());
  EXPECT_EQ(held->text(), plain);
  EXPECT_EQ(*read.at("other").asString(), plain);
  EXPECT_EQ(*read.at("nested").asObject()->at("data").asString(), plain);
  EXPECT_EQ(*read.at("short").asString(), "s");

  // Elsewhere the message is exactly what the plain reader makes of it.
  const std::string lines[] = {
      call("n", options),                                           // a method that holds nothing
      call("m", R"({"data":")" + plain + R"(\n"})"),                // an escape inside
      call("m", R"({"data":"short"})"),                             // a short text
      call("m", R"({"data":{"x":")" + plain + R"("}})"),            // below the held option
      call("m", R"([")" + plain + R"("])"),                         // options not an object
      R"({"type":"openUrl","urls":["myapp://)" + plain + R"("]})",  // not a call
  };
  for (const std::string& text : lines) {
    // Cut to 80 characters because most of these lines hold the 10000-character text, which would
    // swamp a failure report.
    SCOPED_TRACE(text.substr(0, 80));
    auto viaHeld = IncomingMessage::parse(std::make_shared<const std::string>(text), heldData);
    auto plainRead = IncomingMessage::parse(text);
    // Both routes must agree on refusal as well. Where the options are a list the line is refused,
    // and then the error messages have to be the same.
    ASSERT_EQ(viaHeld.has_value(), plainRead.has_value());
    if (!plainRead) {
      EXPECT_EQ(viaHeld.error().message, plainRead.error().message);
    } else if (auto* open = std::get_if<IncomingMessage::OpenURL>(&plainRead->content)) {
      EXPECT_EQ(std::get<IncomingMessage::OpenURL>(viaHeld->content).contexts, open->contexts);
    } else {
      EXPECT_EQ(std::get<IncomingMessage::Call>(viaHeld->content).options,
                std::get<IncomingMessage::Call>(plainRead->content).options);
    }
  }
}

}  // namespace
}  // namespace mev::testing
