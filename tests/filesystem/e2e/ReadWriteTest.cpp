/*
 * Drives readFile, writeFile, appendFile and deleteFile through the app and checks each result
 * twice where it matters: the reply the caller gets, and the bytes that are really in the
 * container. Reads start from files the test puts there directly; writes are read back directly,
 * so an error made in both directions can't cancel itself out. Without an encoding, "data" is
 * base64 both ways. Refused calls are followed by checks that the disk is unchanged. Within a test
 * the steps share one container, so later steps rely on files left by earlier ones.
 */
#include <gtest/gtest.h>

#include "AppFixture.h"
#include "mev/platform/foundation/Base64.h"

namespace mev::testing {
namespace {

using ReadWrite = AppFixture;

// Offset and length count bytes of the file, not characters. In e.txt the bytes are C3 A9 74 C3
// A9, so offset 2 with length 1 is exactly the "t". A length of 0 means no limit, and an offset
// past the end gives empty data, not an error.
TEST_F(ReadWrite, ReadFileRangesAndEncodings) {
  container.writeFile("Documents/ten.txt", "0123456789");
  container.writeFile("Documents/empty.txt", "");
  container.writeFile("Documents/e.txt", "\xC3\xA9t\xC3\xA9");  // "été"
  struct Case {
    const char* name;
    JsObject options;
    std::string data;
  };
  const std::vector<Case> cases{
      {"base64 of the whole file", {{"path", "ten.txt"}}, "MDEyMzQ1Njc4OQ=="},
      {"empty file as base64", {{"path", "empty.txt"}}, ""},
      {"utf8 text", {{"path", "e.txt"}, {"encoding", "utf8"}}, "été"},
      {"unknown encoding reads utf8", {{"path", "e.txt"}, {"encoding", "latin1"}}, "été"},
      {"UTF-8 with hyphen reads utf8", {{"path", "e.txt"}, {"encoding", "UTF-8"}}, "été"},
      {"offset 2 length 3",
       {{"path", "ten.txt"}, {"encoding", "utf8"}, {"offset", 2}, {"length", 3}},
       "234"},
      {"offset 4 to the end", {{"path", "ten.txt"}, {"encoding", "utf8"}, {"offset", 4}}, "456789"},
      {"length 0 reads all",
       {{"path", "ten.txt"}, {"encoding", "utf8"}, {"length", 0}},
       "0123456789"},
      {"offset past the end", {{"path", "ten.txt"}, {"encoding", "utf8"}, {"offset", 50}}, ""},
      {"offset past the end as base64", {{"path", "ten.txt"}, {"offset", 50}, {"length", 4}}, ""},
      {"range as base64", {{"path", "ten.txt"}, {"offset", 1}, {"length", 4}}, "MTIzNA=="},
      {"range that keeps characters whole",
       {{"path", "e.txt"}, {"encoding", "utf8"}, {"offset", 2}, {"length", 1}},
       "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject options = c.options;
    // Added here for every row, so the table holds just what differs between the cases.
    options["directory"] = "DOCUMENTS";
    auto results = app.call("readFile", options);
    expectResolved(results, JsObject{{"data", c.data}});
  }
}

// Offset 1 with length 1 in e.txt selects the lone byte A9, the second half of a two-byte
// character, which is not valid UTF-8. The range is not widened to the whole character; the read
// fails.
TEST_F(ReadWrite, ReadFileFailures) {
  container.writeFile("Documents/e.txt", "\xC3\xA9");
  container.writeFile("Documents/bad.txt", "\xFF\xFE\xFD");
  container.makeDirectory("Documents/dir");
  struct Case {
    const char* name;
    JsObject options;
    int code;
    std::string message;  // empty: only the prefix is checked
    std::string prefix;
  };
  // Where the text after the prefix isn't pinned, `message` is empty and `prefix` is set instead.
  // The last row has no path, so it must fail on its parameters before any file is looked up.
  const std::vector<Case> cases{
      {"range splitting a character",
       {{"path", "e.txt"}, {"encoding", "utf8"}, {"offset", 1}, {"length", 1}},
       13,
       "'readFile' failed with: Can't decode data using encoding .utf8.",
       ""},
      {"missing file",
       {{"path", "no such.txt"}},
       8,
       "'readFile' failed because file at '" + urlOf("Documents/no such.txt") + "' does not exist.",
       ""},
      {"whole file not utf8",
       {{"path", "bad.txt"}, {"encoding", "utf8"}},
       13,
       "",
       "'readFile' failed with: "},
      {"a directory", {{"path", "dir"}}, 13, "", "'readFile' failed with: "},
      {"no path", {}, 5, "The 'readFile' input parameters aren't valid.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject options = c.options;
    options["directory"] = "DOCUMENTS";
    auto results = app.call("readFile", options);
    if (!c.message.empty()) {
      expectRejected(results, c.code, c.message);
    } else {
      expectRejectedWithPrefix(results, c.code, c.prefix);
    }
  }
}

// One sequence on one container: the appends build on each other, and the final delete removes the
// folder that the recursive write made.
TEST_F(ReadWrite, WriteAppendAndDelete) {
  // Text and base64 writes, replacement, and the uri of the resolved path.
  expectResolved(
      app.call(
          "writeFile",
          {{"path", "t.txt"}, {"directory", "DOCUMENTS"}, {"data", "héllo"}, {"encoding", "utf8"}}),
      JsObject{{"uri", urlOf("Documents/t.txt")}});
  EXPECT_EQ(container.readFile("Documents/t.txt"), "h\xC3\xA9llo");
  expectResolved(
      app.call("writeFile", {{"path", "t.txt"}, {"directory", "DOCUMENTS"}, {"data", "AAEC/w=="}}),
      JsObject{{"uri", urlOf("Documents/t.txt")}});
  // The explicit length 4 is needed because the literal starts with a zero byte and would
  // otherwise end there. The earlier text had 6 bytes, so this also shows that writeFile replaces
  // the file and leaves no old tail.
  EXPECT_EQ(container.readFile("Documents/t.txt"), std::string("\x00\x01\x02\xFF", 4));
  expectResolved(app.call("writeFile", {{"path", "u.txt"},
                                        {"directory", "DOCUMENTS"},
                                        {"data", "data:application/octet-stream;base64,aGk="}}),
                 JsObject{{"uri", urlOf("Documents/u.txt")}});
  // The data URL's header up to the comma is dropped, and "aGk=" decodes to "hi".
  EXPECT_EQ(container.readFile("Documents/u.txt"), "hi");

  // "data" that is not base64: nothing is written.
  expectRejected(
      app.call("writeFile",
               {{"path", "words.txt"}, {"directory", "DOCUMENTS"}, {"data", "just some words"}}),
      5, "The 'writeFile' input parameters aren't valid.");
  // The content is refused before the target is created, so not even an empty file appears.
  EXPECT_FALSE(container.exists("Documents/words.txt"));

  // Missing parents, without and with "recursive".
  const JsObject deep{
      {"path", "a/b/c.txt"}, {"directory", "DOCUMENTS"}, {"data", "x"}, {"encoding", "utf8"}};
  expectRejected(app.call("writeFile", deep), 11,
                 "Missing parent directory - possibly recursive=false was passed or parent "
                 "directory creation failed.");
  // Without "recursive", not even the topmost missing folder may be created.
  EXPECT_FALSE(container.exists("Documents/a"));
  JsObject recursive = deep;
  recursive["recursive"] = true;
  expectResolved(app.call("writeFile", recursive), JsObject{{"uri", urlOf("Documents/a/b/c.txt")}});
  EXPECT_EQ(container.readFile("Documents/a/b/c.txt"), "x");

  // Appends: to a missing file, to an existing one, and text ascii cannot hold.
  expectResolvedEmpty(app.call(
      "appendFile",
      {{"path", "log.txt"}, {"directory", "DOCUMENTS"}, {"data", "one"}, {"encoding", "utf8"}}));
  // No encoding is given, so the data is base64: "IHR3bw==" is " two" with its leading blank.
  // Appends with different encodings can therefore follow each other in one file.
  expectResolvedEmpty(app.call(
      "appendFile", {{"path", "log.txt"}, {"directory", "DOCUMENTS"}, {"data", "IHR3bw=="}}));
  EXPECT_EQ(container.readFile("Documents/log.txt"), "one two");
  expectRejected(app.call("appendFile", {{"path", "log.txt"},
                                         {"directory", "DOCUMENTS"},
                                         {"data", "für"},
                                         {"encoding", "ascii"}}),
                 13, "'appendFile' failed with: Can't decode data using encoding .ascii.");
  // The text that ascii can't hold is refused as a whole; the "f" and "r" around the "ü" must not
  // reach the file.
  EXPECT_EQ(container.readFile("Documents/log.txt"), "one two");
  expectRejected(app.call("appendFile", {{"path", "none/log.txt"},
                                         {"directory", "DOCUMENTS"},
                                         {"data", "x"},
                                         {"encoding", "utf8"}}),
                 11,
                 "Missing parent directory - possibly recursive=false was passed or parent "
                 "directory creation failed.");

  // Deletes: a missing file, a directory with contents.
  expectRejected(
      app.call("deleteFile", {{"path", "gone.txt"}, {"directory", "DOCUMENTS"}}), 8,
      "'deleteFile' failed because file at '" + urlOf("Documents/gone.txt") + "' does not exist.");
  // "a" still holds b/c.txt, so this shows that deleteFile removes a folder together with its
  // contents.
  expectResolvedEmpty(app.call("deleteFile", {{"path", "a"}, {"directory", "DOCUMENTS"}}));
  EXPECT_FALSE(container.exists("Documents/a"));
}

// Long base64 content is decoded from the line straight into the file, in pieces: the bytes, the
// refusals and their order (content before path) are those of short content.
TEST_F(ReadWrite, LongContentIsWrittenAndRefusedAsShortContentIs) {
  const std::size_t piece = platform::base64PieceBytes;
  std::string expected;
  // 3072 is a multiple of 3 and encodes to 4096 characters without padding; 3073 needs "==" at the
  // end. The two larger sizes pass one and two piece boundaries and leave a short remainder.
  for (std::size_t size : {std::size_t{3072}, std::size_t{3073}, piece + 1, 2 * piece + 2}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // The pattern repeats every 251 bytes and depends on `size`, so content left over from an
    // earlier round, or a shifted piece, doesn't match.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) % 251);
    const std::string text = platform::base64Encode(
        platform::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    expectResolved(
        app.call("writeFile", {{"path", "w.bin"}, {"directory", "DOCUMENTS"}, {"data", text}}),
        JsObject{{"uri", urlOf("Documents/w.bin")}});
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole binary content.
    EXPECT_TRUE(container.readFile("Documents/w.bin") == bytes);
    expectResolvedEmpty(
        app.call("appendFile", {{"path", "a.bin"}, {"directory", "DOCUMENTS"}, {"data", text}}));
    // w.bin is replaced in each round while a.bin keeps growing: after two rounds it must hold
    // 3072 + 3073 = 6145 bytes.
    expected += bytes;
    EXPECT_TRUE(container.readFile("Documents/a.bin") == expected);
  }

  // These 6000 letters would also be valid base64 and decode to 4500 bytes, so the check below
  // proves that "utf8" keeps long text as it is.
  const std::string words(6000, 'w');
  const std::string base64 = std::string(8000, 'A');
  std::string badLate = base64;
  // The "-" stands at index 7997, in the last group of four, and isn't in the standard base64
  // alphabet. The fault is thus met only at the very end of the content.
  badLate[base64.size() - 3] = '-';
  expectResolved(
      app.call(
          "writeFile",
          {{"path", "t.txt"}, {"directory", "DOCUMENTS"}, {"data", words}, {"encoding", "utf8"}}),
      JsObject{{"uri", urlOf("Documents/t.txt")}});
  EXPECT_EQ(container.readFile("Documents/t.txt"), words);
  expectResolved(
      app.call("writeFile", {{"path", "u.bin"},
                             {"directory", "DOCUMENTS"},
                             {"data", "data:application/octet-stream;base64," + base64}}),
      JsObject{{"uri", urlOf("Documents/u.bin")}});
  // Each group "AAAA" decodes to three zero bytes, so 8000 characters become 6000 bytes.
  EXPECT_EQ(container.readFile("Documents/u.bin"), std::string(6000, '\0'));
  for (const char* method : {"writeFile", "appendFile"}) {
    SCOPED_TRACE(method);
    expectRejected(
        app.call(method, {{"path", "a.bin"}, {"directory", "DOCUMENTS"}, {"data", badLate}}), 5,
        std::string("The '") + method + "' input parameters aren't valid.");
    // The file already has content here, so a writeFile that emptied it before finding the bad
    // character, or an append that left its decoded beginning, would be caught.
    EXPECT_TRUE(container.readFile("Documents/a.bin") == expected);
    // Two things are wrong in this call, the content and the missing parent. Code 5 must win over
    // 11, the same order as for short content.
    expectRejected(
        app.call(method, {{"path", "no/a.bin"}, {"directory", "DOCUMENTS"}, {"data", badLate}}), 5,
        std::string("The '") + method + "' input parameters aren't valid.");
  }
  // With valid content the same missing folder is reported as 11, which shows that the 5 above
  // came from the data.
  expectRejected(
      app.call("writeFile", {{"path", "no/w.bin"}, {"directory", "DOCUMENTS"}, {"data", base64}}),
      11,
      "Missing parent directory - possibly recursive=false was passed or parent "
      "directory creation failed.");
}

// Writes text as UTF-16, checks the mark on disk, then reads it back whole and in part. The emoji
// lies outside the 16-bit range and takes two units, so the round trip covers surrogate pairs.
TEST_F(ReadWrite, Utf16RoundTrip) {
  const std::string text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80";  // héllo € 😀
  expectResolved(
      app.call(
          "writeFile",
          {{"path", "w.txt"}, {"directory", "DOCUMENTS"}, {"data", text}, {"encoding", "utf16"}}),
      JsObject{{"uri", urlOf("Documents/w.txt")}});
  const std::string bytes = container.readFile("Documents/w.txt");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // byte-order mark, little-endian units
  // The mark belongs to the file and not to the text: the reply must equal the original without a
  // leading U+FEFF. The range read after it skips the mark, and its 4 bytes are two units, "h" and
  // "é".
  expectResolved(
      app.call("readFile", {{"path", "w.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf16"}}),
      JsObject{{"data", text}});
  // A later range of the file decodes as little-endian without the mark.
  expectResolved(app.call("readFile", {{"path", "w.txt"},
                                       {"directory", "DOCUMENTS"},
                                       {"encoding", "utf16"},
                                       {"offset", 2},
                                       {"length", 4}}),
                 JsObject{{"data", "h\xC3\xA9"}});
}

}  // namespace
}  // namespace mev::testing
