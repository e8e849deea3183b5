/*
 * Checks what FileTransferPlugin offers to the bridge, and how a call's options become either a
 * prepared transfer or an error with a number and a text. The tests hand options to a
 * RecordingCall, or a plain object to the extract functions, and look at the returned value; they
 * do not read how the call was settled.
 */
#include <gtest/gtest.h>

#include <memory>

#include "RecordingCall.h"
#include "mev/FileTransferPlugin/FileTransferPlugin.h"

namespace mev::testing {
namespace {

using Params = MEVFLTRHttpOptions::Params;
using Headers = MEVFLTRHttpOptions::Headers;

TEST(FileTransferSurfaceTest, NamesAndMethodTable) {
  using enum PluginMethodDescriptor::ReturnType;
  // The short constructor must give the same plug-in as the one with its names spelled out, so
  // both go through the same checks.
  for (const auto& plugin : {std::make_shared<FileTransferPlugin>(nullptr),
                             std::make_shared<FileTransferPlugin>(nullptr, "FileTransferPlugin",
                                                                  "FileTransfer", nullptr)}) {
    EXPECT_EQ(plugin->registrationId(), "FileTransferPlugin");
    EXPECT_EQ(plugin->scriptName(), "FileTransfer");
    // The comparison covers order and return type as well as names, so a new method has to be
    // entered here at its own place.
    EXPECT_EQ(plugin->methodTable(),
              (std::vector<PluginMethodDescriptor>{{"downloadFile", promise},
                                                   {"uploadFile", promise},
                                                   {"cancel", promise},
                                                   {"listTransfers", promise},
                                                   {"pause", promise},
                                                   {"resume", promise},
                                                   {"removeTransfer", promise}}));
    EXPECT_EQ(plugin->cancellables().size(), 0u);
    EXPECT_FALSE(plugin->invoke("readFile", std::make_shared<RecordingCall>(JsObject{})));
  }
  // This compares doubles exactly, which holds as long as the constant is the literal 0.1; a value
  // computed in steps could differ in its last bit.
  EXPECT_EQ(FileTransferPlugin::progressUpdateInterval, 0.1);
}

TEST(FileTransferPreparationTest, ChecksRunInOrder) {
  struct Case {
    const char* name;
    JsObject options;
    int number;
    std::string message;
  };
  const std::vector<Case> cases{
      {"nothing: the url is examined first", {}, 5, "URL to connect to is either null or empty."},
      {"url not a string",
       {{"url", 7}, {"path", "file:///C/a"}},
       5,
       "URL to connect to is either null or empty."},
      {"empty url",
       {{"url", ""}, {"path", "file:///C/a"}},
       5,
       "URL to connect to is either null or empty."},
      {"url does not parse",
       {{"url", "http://a b/"}},
       5,
       "Invalid server URL was provided - http://a b/"},
      {"path missing", {{"url", "http://127.0.0.1/f"}}, 4, "Path is required."},
      {"path not a string",
       {{"url", "http://127.0.0.1/f"}, {"path", true}},
       4,
       "Path is required."},
      {"path does not parse",
       {{"url", "http://127.0.0.1/f"}, {"path", "a b.txt"}},
       4,
       "Path is invalid."},
      {"empty path", {{"url", "http://127.0.0.1/f"}, {"path", ""}}, 4, "Path is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCall call(c.options);
    auto prepared = FileTransferPlugin::validateAndPrepare(call, Action::download);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().code(), c.number);
    EXPECT_EQ(prepared.error().message(), c.message);
  }
  // A bare path and an ftp URL pass here; the transfer library refuses them later.
  RecordingCall bare(JsObject{{"url", "ftp://127.0.0.1/f"}, {"path", "/C/Documents/a.txt"}});
  EXPECT_TRUE(FileTransferPlugin::validateAndPrepare(bare, Action::download).has_value());
}

TEST(FileTransferPreparationTest, DefaultsPerAction) {
  // The path is given percent-encoded; the prepared file URL must return it decoded, with %20 as a
  // space.
  const JsObject options{{"url", "http://127.0.0.1/f"}, {"path", "file:///C/Documents/a%20b.txt"}};
  for (Action action : {Action::download, Action::upload}) {
    SCOPED_TRACE(actionName(action));
    RecordingCall call(options);
    auto prepared = FileTransferPlugin::validateAndPrepare(call, action);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->serverURL.absoluteString(), "http://127.0.0.1/f");
    EXPECT_EQ(prepared->fileURL.path(), "/C/Documents/a b.txt");
    EXPECT_FALSE(prepared->shouldTrackProgress);
    const MEVFLTRHttpOptions& http = prepared->httpOptions;
    // The method is the one default here that depends on the action.
    EXPECT_EQ(http.method, action == Action::upload ? "POST" : "GET");
    EXPECT_TRUE(http.params.empty());
    EXPECT_TRUE(http.headers.empty());
    EXPECT_EQ(http.timeout, 60);
    EXPECT_FALSE(http.disableRedirects);
    EXPECT_TRUE(http.shouldEncodeUrlParams);
  }
  JsObject given = options;
  given.insert({{"progress", true},
                {"method", "put"},
                {"disableRedirects", true},
                {"shouldEncodeUrlParams", false},
                {"headers", JsObject{{"A", "1"}}},
                {"params", JsObject{{"q", "x"}}}});
  RecordingCall call(given);
  auto prepared = FileTransferPlugin::validateAndPrepare(call, Action::upload);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_TRUE(prepared->shouldTrackProgress);
  // A given method replaces the default POST and keeps its lower case.
  EXPECT_EQ(prepared->httpOptions.method, "put");
  EXPECT_TRUE(prepared->httpOptions.disableRedirects);
  EXPECT_FALSE(prepared->httpOptions.shouldEncodeUrlParams);
  EXPECT_EQ(prepared->httpOptions.headers, (Headers{{"A", "1"}}));
  // A single string becomes a list of one, as a parameter may hold several values.
  EXPECT_EQ(prepared->httpOptions.params, (Params{{"q", {"x"}}}));
}

// Milliseconds turn into seconds by dropping the remainder: 1999 gives 1 and 999 gives 0, not the
// default. connectTimeout goes before readTimeout. A double without a fraction counts as an
// integer, so 3000.0 gives 3, while 2500.5 is ignored and leaves 60 rather than 2.
TEST(FileTransferPreparationTest, TimeoutInWholeSeconds) {
  struct Case {
    const char* name;
    JsObject timeouts;
    std::int64_t seconds;
  };
  const std::vector<Case> cases{
      {"neither", {}, 60},
      {"connectTimeout 1500", {{"connectTimeout", 1500}}, 1},
      {"connectTimeout 1999", {{"connectTimeout", 1999}}, 1},
      {"connectTimeout 999", {{"connectTimeout", 999}}, 0},
      {"readTimeout 2000 only", {{"readTimeout", 2000}}, 2},
      {"connectTimeout wins", {{"readTimeout", 2000}, {"connectTimeout", 5000}}, 5},
      {"connectTimeout as 3000.0", {{"connectTimeout", 3000.0}}, 3},
      {"fraction is not an integer", {{"connectTimeout", 2500.5}}, 60},
      {"text is not an integer", {{"connectTimeout", "2000"}}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject options{{"url", "http://127.0.0.1/f"}, {"path", "file:///C/a"}};
    options.insert(c.timeouts.begin(), c.timeouts.end());
    RecordingCall call(options);
    auto prepared = FileTransferPlugin::validateAndPrepare(call, Action::download);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->httpOptions.timeout, c.seconds);
  }
}

// Values that are neither strings nor arrays are dropped, not turned into text. From an array the
// strings alone stay, so ["x", 2, "y"] gives x and y, and a key whose array holds no strings
// vanishes altogether. An empty string is a value and stays.
TEST(FileTransferPreparationTest, ParamsKeepStringsAndStringArrays) {
  struct Case {
    const char* name;
    JsObject from;
    Params params;
  };
  const std::vector<Case> cases{
      {"mixed kinds",
       {{"a", "1"}, {"b", JsArray{"x", 2, "y"}}, {"c", 3}, {"d", JsArray{}}},
       {{"a", {"1"}}, {"b", {"x", "y"}}}},
      {"array of no strings", {{"e", JsArray{1, true, nullptr}}}, {}},
      {"null, flag, object", {{"f", nullptr}, {"g", false}, {"h", JsObject{{"i", "j"}}}}, {}},
      {"empty string kept", {{"k", ""}}, {{"k", {""}}}},
      {"array order and repeats", {{"t", JsArray{"b", "a", "b"}}}, {{"t", {"b", "a", "b"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileTransferPlugin::extractParams(c.from), c.params);
  }
}

// Unlike a parameter, a header takes no array: "C" is dropped even though its array holds a
// string.
TEST(FileTransferPreparationTest, HeadersKeepStringsOnly) {
  EXPECT_EQ(FileTransferPlugin::extractHeaders({{"A", "1"}, {"B", 2}}), (Headers{{"A", "1"}}));
  EXPECT_EQ(FileTransferPlugin::extractHeaders(
                {{"C", JsArray{"x"}}, {"D", true}, {"E", nullptr}, {"F", ""}}),
            (Headers{{"F", ""}}));
}

}  // namespace
}  // namespace mev::testing
