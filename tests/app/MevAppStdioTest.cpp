// The real mev-app over stdio: the ready line, routing of unknown plug-ins, protocol errors,
// scene echoes, the end of input, and very long lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "MevAppProcess.h"
#include "SanitizedBuild.h"
#include "TempContainer.h"

namespace mev::testing {
namespace {

using json = nlohmann::json;

// Drives real mev-app processes through their standard streams and judges them by the lines they
// print, their exit status and their standard error. The protocol tests take the ready message
// first, send lines, compare the answers in the order of sending, then close standard input and
// expect status 0. Their calls name a plug-in that does not exist, so an UNIMPLEMENTED answer
// shows that the line was read, parsed and routed without any plug-in having to work. The tests of
// bad arguments and of an unusable container send nothing and wait for the exit.
std::string callLine(const std::string& id, const std::string& plugin, const std::string& method,
                     const json& options = nullptr) {
  json message = {
      {"type", "call"}, {"callbackId", id}, {"pluginId", plugin}, {"methodName", method}};
  // Null options leave the member out of the message altogether; they are not sent as "options":
  // null.
  if (!options.is_null()) message["options"] = options;
  return message.dump();
}

TEST(MevAppStdioTest, ReadyLineNamesTheContainerAndListsEveryPlugin) {
  TempContainer container;
  MevAppProcess app(container);
  auto ready = app.nextMessage();
  ASSERT_TRUE(ready) << app.stderrText();
  EXPECT_EQ((*ready)["type"], "ready");
  EXPECT_EQ((*ready)["container"], container.path());
  ASSERT_TRUE((*ready)["plugins"].is_array());
  for (const auto& plugin : (*ready)["plugins"]) {
    SCOPED_TRACE(plugin.dump());
    EXPECT_TRUE(plugin["pluginId"].is_string());
    // Only the shape of each entry is checked, not its name, so adding a plug-in or a method needs
    // no change here.
    for (const auto& method : plugin["methods"]) {
      EXPECT_TRUE(method["name"].is_string());
      EXPECT_TRUE(method["rtype"] == "promise" || method["rtype"] == "callback");
    }
  }
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST(MevAppStdioTest, AnswersEveryLineAndStaysUpOnBadInput) {
  TempContainer container;
  MevAppProcess app(container);
  ASSERT_TRUE(app.nextMessage());
  app.send(callLine("1", "NoSuchPlugin", "readFile", {{"path", "a.txt"}}));
  app.send("this is not JSON");
  app.send(R"({"type":"call","callbackId":"2","pluginId":7})");
  app.send("[]");
  app.send(callLine("3", "NoSuchPlugin", "stat"));

  auto first = app.nextMessage();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["callbackId"], "1");
  EXPECT_EQ((*first)["success"], false);
  EXPECT_EQ((*first)["keepAlive"], false);
  EXPECT_EQ((*first)["error"]["code"], "UNIMPLEMENTED");
  struct Expected {
    int line;
    std::optional<std::string> callbackId;
  } errors[] = {{2, {}}, {3, "2"}, {4, {}}};
  for (const auto& e : errors) {
    SCOPED_TRACE(e.line);
    auto error = app.nextMessage();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["type"], "protocolError");
    EXPECT_TRUE((*error)["message"].get<std::string>().starts_with("line " +
                                                                   std::to_string(e.line) + ": "));
    EXPECT_EQ(error->contains("callbackId"), e.callbackId.has_value());
  }
  auto last = app.nextMessage();
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["callbackId"], "3");
  EXPECT_EQ((*last)["error"]["code"], "UNIMPLEMENTED");
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0) << app.stderrText();
  EXPECT_TRUE(app.otherLines().empty());
}

TEST(MevAppStdioTest, SceneInputIsEchoedAsSceneMessages) {
  TempContainer container;
  MevAppProcess app(container);
  ASSERT_TRUE(app.nextMessage());
  app.send(R"({"type":"openUrl","urls":["myapp://open?x=1","other://y"]})");
  app.send(
      R"({"type":"continueActivity","activityType":"browsing","webpageURL":"https://example.org/a"})");
  // The end of input waits for the echoes, which travel through the main thread.
  app.closeStdin();
  // Reading up to the end of the output makes the count exact: an extra message, such as a result
  // for scene input, would fail it.
  auto messages = app.remainingMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(
      messages[0],
      json::parse(
          R"({"type":"scene","event":"openURLContexts","urls":["myapp://open?x=1","other://y"]})"));
  EXPECT_EQ(
      messages[1],
      json::parse(
          R"({"type":"scene","event":"continueUserActivity","activityType":"browsing","webpageURL":"https://example.org/a"})"));
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST(MevAppStdioTest, LastLineWithoutALineFeedIsAnsweredBeforeTheEnd) {
  TempContainer container;
  MevAppProcess app(container);
  ASSERT_TRUE(app.nextMessage());
  // Sent without a line feed, so only the end of input that follows can complete this line.
  app.sendRaw(callLine("tail", "NoSuchPlugin", "m"));
  app.closeStdin();
  auto result = app.nextMessage();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["callbackId"], "tail");
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST(MevAppStdioTest, HundredMegabyteLineIsTakenWhole) {
  TempContainer container;
  MevAppProcess app(container);
  ASSERT_TRUE(app.nextMessage());
  // Under a sanitizer, whose bookkeeping of every byte takes minutes for 100 MB: 16 MB.
  std::string big(sanitizedBuild ? 16 << 20 : 100 << 20, 'A');
  ASSERT_TRUE(app.send(callLine("big", "NoSuchPlugin", "writeFile", {{"data", big}})));
  // Swapping with an empty temporary releases the memory at once; clear() would keep the capacity,
  // and the test would hold the 100 MB until it ends.
  std::string().swap(big);
  // A second call right behind the big one shows that the end of the long line was found exactly
  // and that reading goes on from there.
  app.send(callLine("after", "NoSuchPlugin", "m"));
  auto result = app.nextMessage(std::chrono::seconds(120));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["callbackId"], "big");
  EXPECT_EQ((*result)["error"]["code"], "UNIMPLEMENTED");
  auto after = app.nextMessage();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["callbackId"], "after");
  ::testing::Test::RecordProperty("peakResidentKB", std::to_string(app.peakResidentBytes() / 1024));
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST(MevAppStdioTest, RelativeContainerIsMadeAbsoluteAndPrepared) {
  TempContainer container;
  // The relative path is resolved against the process's working directory, which is the temporary
  // container here. Neither "nested" nor "box" exists yet, so both have to be made, and the ready
  // message must report the path without its trailing slash.
  MevAppProcess app({"--stdio", "--container", "nested/box/"}, container.path());
  auto ready = app.nextMessage();
  ASSERT_TRUE(ready) << app.stderrText();
  EXPECT_EQ((*ready)["container"], container.at("nested/box"));
  // The ready message has already been read, so these directories must exist before a client can
  // send its first call.
  for (const char* dir : {"nested/box/Documents", "nested/box/Library", "nested/box/Library/Caches",
                          "nested/box/tmp"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(std::filesystem::is_directory(container.at(dir)));
  }
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST(MevAppStdioTest, ContainerThatCannotBeMadeIsAFatalError) {
  TempContainer container;
  // A regular file cannot have children, so "occupied/box" cannot be created whatever rights the
  // user running the test has.
  container.writeFile("occupied", "a file, not a directory");
  MevAppProcess app({"--stdio", "--container", "occupied/box"}, container.path());
  // Status 1 stands for a failure while starting up; arguments that are wrong in themselves give
  // 2, as the usage test below expects.
  EXPECT_EQ(app.waitForExit(), 1);
  std::string err = app.stderrText();
  // Exactly one line feed means that the error is a single, finished line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.starts_with("mev-app: error: cannot prepare the container")) << err;
  // No waiting is needed: the process has exited, so whatever it printed is already there. A ready
  // line here would have told a client that it could start.
  EXPECT_FALSE(app.nextLine(std::chrono::milliseconds(0)));
}

TEST(MevAppStdioTest, UsageErrorsExitWithTwoAndOneLineOnStandardError) {
  TempContainer container;
  container.writeFile("file.txt", "not a directory");
  // The directory really exists, so the "stdio with a web app" case is refused for combining the
  // two flags and not for a missing directory.
  container.makeDirectory("web");
  // The member says is a fragment that the error line must contain, in most rows the offending
  // flag or value, so that a refusal for some other reason does not pass. 70000 is refused because
  // ports end at 65535. The last three rows depend on what is on disk: file.txt exists but is a
  // file, and nowhere does not exist.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {"unknown flag", {"--stdio", "--frobnicate"}, "--frobnicate"},
      {"missing directory", {"--stdio", "--container"}, "--container"},
      {"bad port", {"--port", "http"}, "--port"},
      {"port out of range", {"--port", "70000"}, "--port"},
      {"two transports", {"--stdio", "--serve"}, "--serve"},
      {"stray argument", {"--stdio", "file.txt"}, "file.txt"},
      {"stdio with a port", {"--stdio", "--port", "8080"}, "--port"},
      {"stdio with --open", {"--stdio", "--open"}, "--open"},
      {"stdio with a web app", {"--stdio", "--www", "web"}, "--www"},
      {"unknown log level", {"--stdio", "--log-level", "loud"}, "loud"},
      {"container is a file", {"--stdio", "--container", "file.txt"}, "is not a directory"},
      {"web app is a file", {"--serve", "--www", "file.txt"}, "is not a directory"},
      {"web app is missing", {"--serve", "--www", "nowhere"}, "is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new process, started in the container's directory so that file.txt and web
    // are found by their relative names.
    MevAppProcess app(c.arguments, container.path());
    EXPECT_EQ(app.waitForExit(), 2);
    std::string err = app.stderrText();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.starts_with("mev-app: ")) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_FALSE(app.nextLine(std::chrono::milliseconds(0)));
  }
}

TEST(MevAppStdioTest, HelpAndVersionPrintAndExitWithZero) {
  TempContainer container;
  {
    // The help text is expected on standard output, and the process must end by itself although
    // standard input is still open.
    MevAppProcess app({"--help"}, container.path());
    auto first = app.nextLine();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("Usage: mev-app")) << *first;
    EXPECT_EQ(app.waitForExit(), 0);
  }
  {
    MevAppProcess app({"--version"}, container.path());
    auto line = app.nextLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("mev-app ")) << *line;
    EXPECT_EQ(app.waitForExit(), 0);
  }
}

}  // namespace
}  // namespace mev::testing
