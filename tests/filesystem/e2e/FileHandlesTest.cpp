// File handles through the real mev-app --stdio: modes, positions, encodings, errors, the limit
// of a window, and the handles a window leaves open when its input ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HandleHost.h"
#include "MevAppProcess.h"
#include "SanitizedBuild.h"
#include "TempContainer.h"
#include "mev/platform/foundation/Base64.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {
namespace {

using nlohmann::json;

// The size is passed along with the pointer, so a zero byte inside the text would be encoded like
// the rest.
std::string base64(const std::string& text) {
  return platform::base64Encode(
      platform::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Each test gets a fresh container and its own host process, so handles and files never carry over
// between tests. The container is declared before the host because the host is built from it;
// members are destroyed in reverse order, so the host goes first.
class FileHandles : public ::testing::Test {
 protected:
  json call(const std::string& method, const json& options) { return host.call(method, options); }

  /// A handle on Documents/<path>, or an empty id (and a failure).
  std::string open(const std::string& path, const std::string& mode) {
    return handleOf(call("open", {{"path", path}, {"directory", "DOCUMENTS"}, {"mode", mode}}));
  }
  // Plain text is the default here, because a call without an encoding is taken as base64 by the
  // plug-in. A caller can override that, or add a position, through extra, which is a copy and can
  // be changed freely.
  json write(const std::string& handle, const std::string& text, json extra = json::object()) {
    extra["handle"] = handle;
    extra["data"] = text;
    if (!extra.contains("encoding")) extra["encoding"] = "utf8";
    return call("write", extra);
  }
  // Works like write: utf8 unless extra names another encoding, and the handle's own position
  // unless extra carries one.
  json read(const std::string& handle, std::int64_t length, json extra = json::object()) {
    extra["handle"] = handle;
    extra["length"] = length;
    if (!extra.contains("encoding")) extra["encoding"] = "utf8";
    return call("read", extra);
  }
  // A close must resolve without a value, so a close that is rejected or returns data fails the
  // test.
  void closeHandle(const std::string& handle) {
    expectResolved(call("close", {{"handle", handle}}), nullptr);
  }

  std::string urlOf(const std::string& relative) const {
    return platform::URL::fileURL(container.at(relative)).absoluteString();
  }

  // Null as the expected data means that the "data" key must be missing altogether. The ASSERT
  // returns only from this helper, so the calling test goes on after a failure here.
  static void expectResolved(const json& result, const json& data) {
    ASSERT_FALSE(result.is_null());
    EXPECT_TRUE(result.value("success", false)) << result.dump();
    if (data.is_null()) {
      EXPECT_FALSE(result.contains("data")) << result.dump();
    } else {
      EXPECT_EQ(result["data"], data);
    }
  }
  // The number is turned into the full code text by fileCode. With wholeMessage false only the
  // start of the message is compared, for texts whose end the test does not spell out. A missing
  // "success" counts as true here, so an incomplete message cannot pass for a rejection.
  static void expectRejected(const json& result, int code, const std::string& message,
                             bool wholeMessage = true) {
    ASSERT_FALSE(result.is_null());
    EXPECT_FALSE(result.value("success", true)) << result.dump();
    EXPECT_EQ(result["error"].value("code", ""), fileCode(code)) << result.dump();
    const std::string text = result["error"].value("message", "");
    if (wholeMessage) {
      EXPECT_EQ(text, message);
    } else {
      EXPECT_TRUE(text.starts_with(message)) << text;
    }
  }

  TempContainer container;
  HandleHost host{container};
};

// Each case opens a file, writes once, closes it and compares the whole content. In append mode
// the requested position 0 has no effect: "12" plus "34" gives "1234". In r+ mode position 2
// replaces two characters of "abcdef" and keeps the rest, giving "abXYef".
TEST_F(FileHandles, EveryModeOpensCreatesTruncatesAppendsOrWritesInPlace) {
  container.writeFile("Documents/old.txt", "old content");
  container.writeFile("Documents/log.txt", "12");
  container.writeFile("Documents/place.txt", "abcdef");
  struct Case {
    const char* name;
    const char* path;
    const char* mode;
    json position;  // of the one write; null: the handle's position
    const char* written;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"w creates", "new.txt", "w", nullptr, "abc", "abc"},
      {"w truncates", "old.txt", "w", nullptr, "new", "new"},
      {"a appends whatever the position", "log.txt", "a", 0, "34", "1234"},
      {"a creates", "fresh.log", "a", nullptr, "x", "x"},
      {"r+ writes in place", "place.txt", "r+", 2, "XY", "abXYef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string handle = open(c.path, c.mode);
    json extra = json::object();
    // Without a position in the case the key is left out, so the write uses the handle's own
    // position.
    if (!c.position.is_null()) extra["position"] = c.position;
    // The texts are plain ASCII, so their length in characters is also the number of bytes
    // written.
    expectResolved(write(handle, c.written, extra),
                   {{"bytesWritten", std::string(c.written).size()}});
    closeHandle(handle);
    EXPECT_EQ(container.readFile(std::string("Documents/") + c.path), c.expected);
  }
  // "r" is the default mode, and reads.
  auto opened = call("open", {{"path", "place.txt"}, {"directory", "DOCUMENTS"}});
  // This reads what the r+ case above left in place.txt, so it depends on that case having run.
  // Asking for 100 bytes of a 6-byte file resolves with the 6 that exist.
  const std::string reader = handleOf(opened);
  expectResolved(read(reader, 100), {{"data", "abXYef"}, {"bytesRead", 6}});
  closeHandle(reader);
}

// All steps share one handle, so their order matters. The reads move the position to 3 and then 6;
// the read at 8 leaves it at 6, and the next read takes "67". After the seek to 1 and a read of
// "12" the position is 3, where "AB" is written, leaving it at 5. Truncating to 4 keeps "012A"
// with the position past the end, so the next read is empty.
TEST_F(FileHandles, PositionsSeekTruncateAndTheEndOfTheFile) {
  container.writeFile("Documents/ten.txt", "0123456789");
  const std::string h = open("ten.txt", "r+");
  struct Step {
    const char* name;
    const char* method;
    json options;
    json data;  // null: resolved without a value
  };
  const std::vector<Step> steps{
      {"read at the position", "read", {{"length", 3}}, {{"data", "012"}, {"bytesRead", 3}}},
      {"the position moved on", "read", {{"length", 3}}, {{"data", "345"}, {"bytesRead", 3}}},
      {"a position past part of the end",
       "read",
       {{"length", 5}, {"position", 8}},
       {{"data", "89"}, {"bytesRead", 2}}},
      {"a read at a position leaves the handle's position",
       "read",
       {{"length", 2}},
       {{"data", "67"}, {"bytesRead", 2}}},
      {"past the end",
       "read",
       {{"length", 4}, {"position", 100}},
       {{"data", ""}, {"bytesRead", 0}}},
      {"length 0", "read", {{"length", 0}}, {{"data", ""}, {"bytesRead", 0}}},
      {"seek", "seek", {{"position", 1}}, {{"position", 1}}},
      {"read after the seek", "read", {{"length", 2}}, {{"data", "12"}, {"bytesRead", 2}}},
      {"write at the position", "write", {{"data", "AB"}}, {{"bytesWritten", 2}}},
      {"truncate shorter", "truncate", {{"size", 4}}, nullptr},
      {"truncate keeps the position", "read", {{"length", 9}}, {{"data", ""}, {"bytesRead", 0}}},
      {"truncate longer fills with zeros", "truncate", {{"size", 6}}, nullptr},
      {"the whole file",
       "read",
       {{"length", 10}, {"position", 0}},
       {{"data", std::string("012A\0\0", 6)}, {"bytesRead", 6}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    json options = step.options;
    options["handle"] = h;
    // Only read and write carry file content, so only they are given an encoding.
    if (std::string(step.method) != "seek" && std::string(step.method) != "truncate") {
      options["encoding"] = "utf8";
    }
    expectResolved(call(step.method, options), step.data);
  }
  closeHandle(h);
  // The length 6 is given because a string built from the literal alone would stop at the first
  // zero byte.
  EXPECT_EQ(container.readFile("Documents/ten.txt"), std::string("012A\0\0", 6));
}

TEST_F(FileHandles, TextEncodingsAndBase64) {
  // UTF-16: the byte-order mark only where the text starts the file, so the pieces read as one.
  const std::string h = open("u.txt", "w");
  // The mark takes 2 bytes and each of the two letters 2 more, which makes 6. The second write
  // does not start the file, so it adds only the 2 bytes of its one character.
  expectResolved(write(h, "hi", {{"encoding", "utf16"}}), {{"bytesWritten", 6}});
  expectResolved(write(h, "!", {{"encoding", "utf16"}}), {{"bytesWritten", 2}});
  closeHandle(h);
  EXPECT_EQ(container.readFile("Documents/u.txt"), std::string("\xFF\xFEh\0i\0!\0", 8));
  const std::string u = open("u.txt", "r");
  // The mark is counted in bytesRead but is not part of the text: 8 bytes give 3 characters.
  expectResolved(read(u, 100, {{"encoding", "utf16"}}), {{"data", "hi!"}, {"bytesRead", 8}});
  // Base64 both ways when no encoding is given.
  expectResolved(call("read", {{"handle", u}, {"length", 2}, {"position", 0}}),
                 {{"data", base64("\xFF\xFE")}, {"bytesRead", 2}});
  closeHandle(u);

  // These two bytes are one character in UTF-8. A read starting at position 1 gets only its second
  // byte, which is not valid text by itself, and ASCII has no such character to write.
  container.writeFile("Documents/e.txt", "\xC3\xA9");
  const std::string e = open("e.txt", "r+");
  expectRejected(read(e, 1, {{"position", 1}}), 13,
                 "'read' failed with: Can't decode data using encoding .utf8.");
  expectRejected(write(e, "\xC3\xA9", {{"encoding", "ascii"}}), 13,
                 "'write' failed with: Can't decode data using encoding .ascii.");
  // Base64 is checked whole before a byte is written, also where it is taken in pieces: a bad
  // character near the end, and padding that ends a piece in the middle of the text.
  std::string longText = base64(std::string(600 << 10, 'x'));
  std::string badNearTheEnd = longText;
  // 600 KiB is divisible by 3, so the encoded text is 819200 characters long without padding. The
  // bad character sits 10 from the end, far behind the first pieces.
  badNearTheEnd[badNearTheEnd.size() - 10] = '@';
  std::string paddedInside = longText;
  // This replaces character 262144, the last of the first 256 Ki characters. That count is
  // divisible by 4, so the padding closes a group of four and the piece would look complete if it
  // were checked alone.
  paddedInside[(256 << 10) - 1] = '=';
  for (const std::string& text : {std::string("not base64"), badNearTheEnd, paddedInside}) {
    expectRejected(call("write", {{"handle", e}, {"data", text}}), 5,
                   "The 'write' input parameters aren't valid.");
  }
  // The position is just behind the two original bytes. The four bytes found at the end therefore
  // also show that none of the rejected writes left anything in the file.
  expectResolved(call("write", {{"handle", e}, {"data", base64("\x01\x02")}, {"position", 2}}),
                 {{"bytesWritten", 2}});
  closeHandle(e);
  EXPECT_EQ(container.readFile("Documents/e.txt"), "\xC3\xA9\x01\x02");
}

// Three handles are prepared: one for reading, one for writing and one already closed. The table
// then sends each call once and expects the code and message given there.
TEST_F(FileHandles, ErrorsGiveTheCodesOfTheWholeFileMethods) {
  container.makeDirectory("Documents/dir");
  container.writeFile("Documents/a.txt", "abc");
  const std::string reader = open("a.txt", "r");
  const std::string writer = open("w.txt", "w");
  // This is a second handle on the file that reader has open. Closing it must leave reader usable,
  // since later cases still go through reader.
  const std::string closed = open("a.txt", "r");
  closeHandle(closed);
  struct Case {
    const char* name;
    const char* method;
    json options;
    int code;
    std::string message;
    bool whole = true;
  };
  const std::string missingParent =
      "Missing parent directory - possibly recursive=false was passed or parent directory "
      "creation failed.";
  // Entries compare the whole message unless they end in false. The oversized read asks for
  // 67108865 bytes, one more than 64 MiB, to test the limit at its edge. The write to the read
  // handle sends well-formed base64, so its rejection comes from the mode of the handle and not
  // from the input.
  const std::vector<Case> cases{
      {"r of a missing file",
       "open",
       {{"path", "none.txt"}, {"directory", "DOCUMENTS"}},
       8,
       "'open' failed because file at '" + urlOf("Documents/none.txt") + "' does not exist."},
      {"r+ of a missing file",
       "open",
       {{"path", "none.txt"}, {"directory", "DOCUMENTS"}, {"mode", "r+"}},
       8,
       "'open' failed because file at '" + urlOf("Documents/none.txt") + "' does not exist."},
      {"w in a missing directory",
       "open",
       {{"path", "no/such/x.txt"}, {"directory", "DOCUMENTS"}, {"mode", "w"}},
       11,
       missingParent},
      {"a in a missing directory",
       "open",
       {{"path", "no/x.txt"}, {"directory", "DOCUMENTS"}, {"mode", "a"}},
       11,
       missingParent},
      {"a directory",
       "open",
       {{"path", "dir"}, {"directory", "DOCUMENTS"}},
       13,
       "'open' failed with: The file 'dir' couldn't be opened: Is a directory"},
      {"a path out of its directory",
       "open",
       {{"path", "../x.txt"}, {"directory", "DOCUMENTS"}},
       6,
       "Invalid '../x.txt' path: Resolved path '",
       false},
      {"an unknown mode",
       "open",
       {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"mode", "rw"}},
       5,
       "The 'open' input parameters aren't valid."},
      {"no path",
       "open",
       {{"directory", "DOCUMENTS"}},
       5,
       "The 'open' input parameters aren't valid."},
      {"read without a length",
       "read",
       {{"handle", reader}},
       5,
       "The 'read' input parameters aren't valid."},
      {"read above 64 MiB",
       "read",
       {{"handle", reader}, {"length", (64 << 20) + 1}},
       5,
       "The 'read' input parameters aren't valid."},
      {"a negative position",
       "read",
       {{"handle", reader}, {"length", 1}, {"position", -1}},
       5,
       "The 'read' input parameters aren't valid."},
      {"seek without a position",
       "seek",
       {{"handle", reader}},
       5,
       "The 'seek' input parameters aren't valid."},
      {"no handle", "close", json::object(), 5, "The 'close' input parameters aren't valid."},
      {"an unknown handle",
       "read",
       {{"handle", "nope"}, {"length", 1}},
       14,
       "Unknown file handle."},
      {"a closed handle", "read", {{"handle", closed}, {"length", 1}}, 14, "Unknown file handle."},
      {"closing twice", "close", {{"handle", closed}}, 14, "Unknown file handle."},
      {"writing a read handle",
       "write",
       {{"handle", reader}, {"data", "aGk="}},
       13,
       "'write' failed with: The file 'a.txt' couldn't be saved: Bad file descriptor"},
      {"truncating a read handle",
       "truncate",
       {{"handle", reader}, {"size", 0}},
       13,
       "'truncate' failed with: The file 'a.txt' couldn't be saved: ",
       false},
      {"reading a write handle",
       "read",
       {{"handle", writer}, {"length", 1}},
       13,
       "'read' failed with: The file 'w.txt' couldn't be opened: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRejected(call(c.method, c.options), c.code, c.message, c.whole);
  }
  // The write and the truncate through the read handle must not have touched the file.
  EXPECT_EQ(container.readFile("Documents/a.txt"), "abc");
  // The failed opens in "w" and "a" mode must not have left part of the missing path behind. This
  // has to be checked before the recursive open below creates it.
  EXPECT_FALSE(container.exists("Documents/no"));
  // With "recursive" the missing directories are made, as "writeFile" makes them.
  auto made = call(
      "open",
      {{"path", "no/such/x.txt"}, {"directory", "DOCUMENTS"}, {"mode", "w"}, {"recursive", true}});
  // handleOf records a failure if the open was not resolved, so no separate check is needed.
  closeHandle(handleOf(made));
  EXPECT_TRUE(container.exists("Documents/no/such/x.txt"));
}

// The 256 opens all name the same file, so the limit counts handles and not different files. The
// next open must be rejected with code 15 until one handle is closed.
TEST_F(FileHandles, AWindowHoldsAtMost256) {
  container.writeFile("Documents/a.txt", "abc");
  const json options{{"path", "a.txt"}, {"directory", "DOCUMENTS"}};
  auto opened = host.callAll("open", std::vector<json>(256, options));
  std::vector<std::string> ids;
  for (const auto& result : opened) ids.push_back(handleOf(result));
  expectRejected(call("open", options), 15, "Too many open file handles.");
  // A handle that is closed makes room; every id is its own.
  closeHandle(ids.front());
  const std::string again = handleOf(call("open", options));
  // The new id takes the place of the closed one, so the list again holds exactly the handles that
  // are open.
  ids.front() = again;
  // std::unique only finds equal neighbours, so the ids are sorted first. It returns the end of
  // the list when there are no duplicates.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // The one free place has been used again, so the limit applies as before.
  expectRejected(call("open", options), 15, "Too many open file handles.");
}

TEST_F(FileHandles, AWriterFasterThanTheDiskIsHeldBackNotQueued) {
  // 48 writes of 4 MiB sent at once: queued whole they would hold some 460 MB of text and bytes.
  // Under a sanitizer, where the figure is not checked, pieces of 512 KiB show the same order.
  const std::size_t pieceSize = sanitizedBuild ? std::size_t{512} << 10 : std::size_t{4} << 20;
  const std::string h = open("fast.bin", "w");
  const std::string piece = base64(std::string(pieceSize, 'f'));
  std::vector<std::string> ids;
  // Nothing is awaited between the writes, which lets the sender run ahead of the disk. The ids
  // are kept so that the results can be collected afterwards, whatever order they arrive in.
  for (int i = 0; i < 48; ++i) ids.push_back(host.send("write", {{"handle", h}, {"data", piece}}));
  for (const auto& id : ids) {
    auto result = host.resultOf(id);
    ASSERT_TRUE(result.value("success", false)) << result.dump();
  }
  closeHandle(h);
  // This is 201326592 bytes with pieces of 4 MiB and 25165824 with pieces of 512 KiB. All results
  // have been received and the handle is closed by now, so the size is final.
  EXPECT_EQ(std::filesystem::file_size(container.at("Documents/fast.bin")), 48 * pieceSize);
  if (!sanitizedBuild) {
    // The bound of 96 MiB is half of the 192 MiB of data written, so a host that kept all of it in
    // memory would exceed it. The figure is a peak, so it can be read after the work is done.
    EXPECT_LT(host.process().peakResidentBytes(), std::uint64_t{96} << 20);
  }
}

// No result is awaited and neither handle is closed by the test, so finishing the writes is left
// to the host's own shutdown.
TEST_F(FileHandles, HandlesAreClosedWithEveryByteWhenInputEnds) {
  // Writes still queued when standard input ends are all in the files once the host has exited.
  const std::string w = open("w.bin", "w");
  const std::string a = open("a.bin", "a");
  std::string expected;
  for (int piece = 0; piece < 8; ++piece) {
    // Each piece is filled with its own letter, from 'a' to 'h', so a lost, repeated or misplaced
    // piece changes the content. The 8 pieces make 2 MiB for each file.
    std::string bytes(256 << 10, static_cast<char>('a' + piece));
    expected += bytes;
    host.send("write", {{"handle", w}, {"data", base64(bytes)}});
    host.send("write", {{"handle", a}, {"data", base64(bytes)}});
  }
  // The end of input is what tells the host to finish, so it must come before the wait for its
  // exit. The files are compared only after that, when no write can be pending any more.
  host.process().closeStdin();
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
  EXPECT_EQ(container.readFile("Documents/w.bin"), expected);
  EXPECT_EQ(container.readFile("Documents/a.bin"), expected);
}

}  // namespace
}  // namespace mev::testing
