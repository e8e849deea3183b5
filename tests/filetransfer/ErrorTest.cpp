/*
 * Checks how failures become the record a caller receives, without a server or a running app. The
 * tests follow the layers upwards: first the factories of `FileTransferError`, then
 * `toFileTransferError`, which maps library exceptions onto them, and last `sendError`, which
 * takes any error and rejects a call with it. Most checks are tables of cases that compare the
 * number, the message and the exact set of keys in the record. An added key therefore fails as
 * surely as a lost one, which keeps local paths and other details from slipping into what is sent.
 */
#include <gtest/gtest.h>

#include <set>

#include "RecordingCall.h"
#include "mev/FileTransferPlugin/FileTransferError.h"
#include "mev/FileTransferPlugin/SendError.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"

namespace mev::testing {
namespace {

using platform::AnyError;

// Only the names are compared, so the values need checks of their own where they matter.
std::set<std::string> keysOf(const JsObject& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object) keys.insert(key);
  return keys;
}

// The dash is written as its three UTF-8 bytes. The space after \x93 matters: a hex escape takes
// in every hex digit that follows it.
const std::string notModifiedText =
    "The server responded with HTTP 304 \xE2\x80\x93 Not Modified. If you want to avoid this, "
    "check your headers related to HTTP caching.";

TEST(FileTransferErrorTest, ConstructorsGiveTheirNumbersMessagesAndData) {
  // Its text, "no host", is what the record's "exception" must show further down.
  const AnyError cause = platform::Error::url(platform::URLErrorCode::cannotFindHost, "no host");
  struct Case {
    const char* name;
    FileTransferError error;
    int number;
    std::string message;
    std::set<std::string> keys;
  };
  // The keys of a record with no further details; both are present in every case of the table.
  const std::set<std::string> plain{"code", "message"};
  const std::vector<Case> cases{
      {"invalidParameters()", FileTransferError::invalidParameters(), 4,
       "The method's input parameters aren't valid.", plain},
      {"invalidParameters(message)", FileTransferError::invalidParameters("Path is required."), 4,
       "Path is required.", plain},
      {"invalidServerUrl()", FileTransferError::invalidServerUrl(), 5,
       "URL to connect to is either null or empty.", plain},
      {"invalidServerUrl(empty)", FileTransferError::invalidServerUrl(""), 5,
       "URL to connect to is either null or empty.", plain},
      {"invalidServerUrl(url)", FileTransferError::invalidServerUrl("ftp://h/x"), 5,
       "Invalid server URL was provided - ftp://h/x", plain},
      {"fileDoesNotExist", FileTransferError::fileDoesNotExist(), 7,
       "Operation failed because file does not exist.", plain},
      {"connectionError", FileTransferError::connectionError(), 8, "Failed to connect to server.",
       plain},
      {"notModified",
       FileTransferError::notModified(),
       9,
       notModifiedText,
       {"code", "message", "httpStatus"}},
      {"genericError()", FileTransferError::genericError(), 11,
       "The operation failed with an error.", plain},
      {"genericError(cause)",
       FileTransferError::genericError(cause),
       11,
       "The operation failed with an error.",
       {"code", "message", "exception", "description"}},
  };
  // The number is padded to four digits, so 4 becomes "ZT-PLUG-FLTR-0004" and 11 becomes
  // "ZT-PLUG-FLTR-0011". The same text must come from `codeText()` and from the record's "code".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char code[32];
    std::snprintf(code, sizeof code, "ZT-PLUG-FLTR-%04d", c.number);
    EXPECT_EQ(c.error.code(), c.number);
    EXPECT_EQ(c.error.codeText(), code);
    EXPECT_EQ(c.error.message(), c.message);
    const JsObject info = c.error.errorInfo();
    EXPECT_EQ(keysOf(info), c.keys);
    EXPECT_EQ(info.at("code"), JsValue(code));
    EXPECT_EQ(info.at("message"), JsValue(c.message));
  }
  // Counts bytes, not characters: the text has 121 characters, and the dash takes three bytes.
  EXPECT_EQ(notModifiedText.size(), 123u);
  EXPECT_EQ(FileTransferError::notModified().errorInfo().at("httpStatus"), JsValue(304));
  EXPECT_EQ(FileTransferError::genericError(cause).errorInfo().at("exception"), JsValue("no host"));
  // Written out in full, so that these two codes don't depend on the format string used in the
  // loop.
  EXPECT_EQ(FileTransferError::invalidParameters().codeText(), "ZT-PLUG-FLTR-0004");
  EXPECT_EQ(FileTransferError::genericError().codeText(), "ZT-PLUG-FLTR-0011");
}

// `invalidServerUrl` fills the source by itself, while the target stays unset until someone sets
// it. Both can be read from the error object, but neither adds a key to `errorInfo()`.
TEST(FileTransferErrorTest, SourceAndTargetAreKeptButNeverSent) {
  FileTransferError error = FileTransferError::invalidServerUrl("ftp://h/x");
  EXPECT_EQ(error.source(), "ftp://h/x");
  EXPECT_FALSE(error.target().has_value());
  error.setSource("file:///C/Documents/secret.txt");
  error.setTarget("http://h/up");
  EXPECT_EQ(keysOf(error.errorInfo()), (std::set<std::string>{"code", "message"}));
}

// Several exceptions share one number: a bad path gives 4, an empty or invalid URL 5, and failures
// without a number of their own give 11. HTTP statuses give 10 with the status in the message,
// except 304, which has its own number and text.
TEST(FileTransferErrorTest, LibraryExceptionsTranslate) {
  using E = MEVFLTRException;
  const AnyError cause = platform::Error::file(platform::FileErrorCode::noSuchFile, "gone");
  const E::Headers headers{{"X-Reason", "nope"}};
  struct Case {
    const char* name;
    MEVFLTRException exception;
    int number;
    std::string message;
    std::set<std::string> keys;
  };
  const std::set<std::string> plain{"code", "message"};
  // For numbers 7 and 8 the cause leaves only its text, under "description"; the record has no
  // "exception".
  const std::set<std::string> described{"code", "message", "description"};
  // The HTTP cases show that optional keys follow what was passed in. A bare 500 has neither
  // "body" nor "headers", and "bodyTruncated" appears only where the exception was made with that
  // flag set.
  const std::vector<Case> cases{
      {"invalidPath", E::invalidPath("/C/x"), 4, "The method's input parameters aren't valid.",
       plain},
      {"emptyURL", E::emptyURL("  "), 5, "URL to connect to is either null or empty.", plain},
      {"invalidURL", E::invalidURL("ftp://h/x"), 5, "Invalid server URL was provided - ftp://h/x",
       plain},
      {"invalidURL empty", E::invalidURL(""), 5, "URL to connect to is either null or empty.",
       plain},
      {"fileDoesNotExist with cause", E::fileDoesNotExist(cause), 7,
       "Operation failed because file does not exist.", described},
      {"cannotCreateDirectory",
       E::cannotCreateDirectory("/C/a", cause),
       11,
       "The operation failed with an error.",
       {"code", "message", "exception", "description"}},
      {"httpError 304",
       E::httpError(304, "cached", headers),
       9,
       notModifiedText,
       {"code", "message", "httpStatus"}},
      {"httpError 404",
       E::httpError(404, "not here", headers),
       10,
       "HTTP error: 404",
       {"code", "message", "httpStatus", "body", "headers", "exception"}},
      {"httpError 500 bare",
       E::httpError(500),
       10,
       "HTTP error: 500",
       {"code", "message", "httpStatus", "exception"}},
      {"httpError 404 with a cut body",
       E::httpError(404, "the first MiB", headers, true),
       10,
       "HTTP error: 404",
       {"code", "message", "httpStatus", "body", "bodyTruncated", "headers", "exception"}},
      {"connectionError with cause", E::connectionError(cause), 8, "Failed to connect to server.",
       described},
      {"transferError",
       E::transferError(cause),
       11,
       "The operation failed with an error.",
       {"code", "message", "exception", "description"}},
      {"unknownError",
       E::unknownError(),
       11,
       "The operation failed with an error.",
       {"code", "message", "exception"}},
  };
  // Which optional keys a case has is settled by the key set, so the two conditions below can't
  // hide a missing "exception" or "description".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileTransferError error = toFileTransferError(c.exception);
    EXPECT_EQ(error.code(), c.number);
    EXPECT_EQ(error.message(), c.message);
    const JsObject info = error.errorInfo();
    EXPECT_EQ(keysOf(info), c.keys);
    if (info.contains("exception")) {
      // The exception itself is the cause, and it has only the platform's generic text.
      EXPECT_EQ(info.at("exception"), JsValue(c.exception.localizedDescription()));
      EXPECT_TRUE(c.exception.localizedDescription().starts_with(
          "The operation couldn't be completed. (MEVFLTRException error "));
    }
    // What the platform said, also where the record drops the cause.
    if (info.contains("description")) {
      EXPECT_EQ(info.at("description"), JsValue("gone"));
    }
  }
  const JsObject info404 = toFileTransferError(E::httpError(404, "not here", headers)).errorInfo();
  EXPECT_EQ(info404.at("httpStatus"), JsValue(404));
  EXPECT_EQ(info404.at("body"), JsValue("not here"));
  EXPECT_EQ(info404.at("headers"), JsValue(JsObject{{"X-Reason", "nope"}}));
  EXPECT_EQ(
      toFileTransferError(E::httpError(404, "b", headers, true)).errorInfo().at("bodyTruncated"),
      JsValue(true));
  // The translation leaves source and target unset; `sendError` is handed them as separate
  // arguments.
  const FileTransferError from404 = toFileTransferError(E::httpError(404));
  EXPECT_FALSE(from404.source().has_value());
  EXPECT_FALSE(from404.target().has_value());
}

// Three kinds of error go in: the plug-in's own, which passes unchanged, a library exception,
// which is translated first, and any other error, which becomes number 11 with its text kept in
// the data.
TEST(FileTransferErrorTest, SendErrorRejectsOnceWithCodeAndData) {
  struct Case {
    const char* name;
    AnyError error;
    std::string code;
    std::string message;
    std::set<std::string> keys;
  };
  // The second case passes an empty header map and still expects "headers". Giving no headers at
  // all, as the bare 500 does in the test before, leaves the key out, so presence counts and not
  // content.
  const std::vector<Case> cases{
      {"own error as it is",
       FileTransferError::invalidParameters("Path is invalid."),
       "ZT-PLUG-FLTR-0004",
       "Path is invalid.",
       {"code", "message"}},
      {"library exception translated",
       MEVFLTRException::httpError(404, "b", MEVFLTRException::Headers{}),
       "ZT-PLUG-FLTR-0010",
       "HTTP error: 404",
       {"code", "message", "httpStatus", "body", "headers", "exception"}},
      {"other failure becomes 11",
       platform::Error::file(platform::FileErrorCode::readNoPermission, "The file 'a' ..."),
       "ZT-PLUG-FLTR-0011",
       "The operation failed with an error.",
       {"code", "message", "exception", "description"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh call for each case, so that the single settlement can only come from this one
    // `sendError`.
    RecordingCall call(JsObject{});
    sendError(call, c.error, "file:///C/Documents/a.txt", "http://127.0.0.1/up");
    const auto settlements = call.settlements();
    ASSERT_EQ(settlements.size(), 1u);
    const auto& s = settlements[0];
    EXPECT_FALSE(s.resolved);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.message, c.message);
    EXPECT_FALSE(s.hasUnderlying);
    ASSERT_TRUE(s.data.has_value());
    // A source path and a target URL were passed to `sendError`, yet neither may show up as a key.
    EXPECT_EQ(keysOf(*s.data), c.keys);
    EXPECT_EQ(s.data->at("code"), JsValue(c.code));
  }
  RecordingCall call(JsObject{});
  // Source and target may both be absent. A platform error gives its own text as "exception", here
  // "denied", where a translated library exception gives only generic text.
  sendError(call, platform::Error::file(platform::FileErrorCode::readNoPermission, "denied"),
            std::nullopt, std::nullopt);
  EXPECT_EQ(call.settlements().at(0).data->at("exception"), JsValue("denied"));
}

}  // namespace
}  // namespace mev::testing
