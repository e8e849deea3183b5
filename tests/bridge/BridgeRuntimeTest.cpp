// The bridge runtime in process, with test plug-ins on a recording channel: the ready line,
// routing, option getters, result shapes, keep-alive, settle-once, events, protocol errors and
// the end of input.

#include "mev/platform/bridge/BridgeRuntime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include "RecordingChannel.h"
#include "TempContainer.h"
#include "TestPlugin.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev::testing {
namespace {

using json = nlohmann::json;
using platform::bridge::BridgeRuntime;
using platform::bridge::PluginRegistration;
using Handler = TestPlugin::Handler;
using ReturnType = PluginMethodDescriptor::ReturnType;

// With the default null `options` the message has no "options" key at all, so this helper cannot
// send an explicit `"options":null`. A test that needs one writes the line as text and uses
// `deliver`.
json callMessage(const std::string& id, const std::string& plugin, const std::string& method,
                 const json& options = nullptr) {
  json message = {
      {"type", "call"}, {"callbackId", id}, {"pluginId", plugin}, {"methodName", method}};
  if (!options.is_null()) message["options"] = options;
  return message;
}

// Each test runs the real runtime against a recording channel. The test attaches plug-ins, feeds
// lines in as a client would, and takes the answers off the channel in the order they were sent.
class BridgeRuntimeTest : public ::testing::Test {
 protected:
  /// Registers the test plug-in "Test" with `methods`, attaches, and takes the ready line.
  void attach(std::vector<PluginMethodDescriptor> methods, std::map<std::string, Handler> handlers,
              std::vector<PluginRegistration> more = {}) {
    // "Test" is registered ahead of `more`, so it comes first in the ready line. The factory
    // copies `methods` and `handlers` but captures `this`, because it reports what it made through
    // the fixture's fields. It must therefore not run after the fixture is gone.
    std::vector<PluginRegistration> registrations{
        {"TestPlugin", "Test",
         [this, methods, handlers](std::shared_ptr<Bridge> bridge, std::string id, std::string name,
                                   std::shared_ptr<const platform::FileManager> fileManager) {
           ++constructions;
           pluginFileManager = fileManager;
           auto made = std::make_shared<TestPlugin>(std::move(bridge), std::move(id),
                                                    std::move(name), methods, handlers);
           // Keeps the concrete `TestPlugin`, so that tests can read its load count and emit
           // events through it, while the runtime gets the same object.
           plugin = made;
           return made;
         }}};
    registrations.insert(registrations.end(), more.begin(), more.end());
    bridge = std::make_shared<BridgeRuntime>(container.fileManager(), registrations);
    // Attaching makes the runtime send its ready line. Taking that line here means the next
    // `next()` in a test gives the first answer, while `raw()` and `messages()` still hold the
    // ready line at index 0.
    bridge->attach(channel);
    // If no line came, `ready` stays JSON null and a comparison with it fails, where reading an
    // empty optional would be undefined.
    ready = channel->next().value_or(json());
  }

  /// One promise method "m" whose handler is `handler`.
  void attachOne(Handler handler, ReturnType type = ReturnType::promise) {
    attach({{"m", type}}, {{"m", std::move(handler)}});
  }

  // Takes the next message in order and checks that it belongs to `id`; it does not search for it,
  // so an unexpected message before it shows up as a failure. It uses EXPECT and a null return
  // because the ASSERT macros only work in functions that return void.
  json resultOf(const std::string& id) {
    auto message = channel->next();
    EXPECT_TRUE(message) << "no message for " << id;
    if (!message) return json();
    EXPECT_EQ((*message)["callbackId"], id) << message->dump();
    return *message;
  }

  // Declared first and so destroyed last, after the fixture has dropped its own references to the
  // bridge, the plug-in and the file manager.
  TempContainer container;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<BridgeRuntime> bridge;
  std::shared_ptr<TestPlugin> plugin;
  // Counts factory runs over the whole test, so a second attach in one test would raise it too.
  int constructions = 0;
  std::shared_ptr<const platform::FileManager> pluginFileManager;
  json ready;
};

TEST_F(BridgeRuntimeTest, ReadyLineListsEveryPluginAndItsMethodTableInOrder) {
  // A second plug-in with no handlers: the ready line is built from the method table alone, so "z"
  // is listed although nothing implements it.
  PluginRegistration second{"OtherPlugin", "Other",
                            [](std::shared_ptr<Bridge> b, std::string id, std::string name,
                               std::shared_ptr<const platform::FileManager>) {
                              return std::make_shared<TestPlugin>(
                                  b, id, name,
                                  std::vector<PluginMethodDescriptor>{{"z", ReturnType::promise}},
                                  std::map<std::string, Handler>{});
                            }};
  attach({{"readFile", ReturnType::promise},
          {"readFileInChunks", ReturnType::callback},
          {"a", ReturnType::promise}},
         {}, {second});
  // JSON objects compare without regard to member order, but arrays compare in order. The names
  // "readFile", "readFileInChunks", "a" are not alphabetical, so a runtime that sorted methods
  // would fail here, as would one that put "Other" before "Test".
  json expected = {
      {"type", "ready"},
      {"container", container.path()},
      {"plugins",
       {{{"pluginId", "Test"},
         {"methods",
          {{{"name", "readFile"}, {"rtype", "promise"}},
           {{"name", "readFileInChunks"}, {"rtype", "callback"}},
           {{"name", "a"}, {"rtype", "promise"}}}}},
        {{"pluginId", "Other"}, {"methods", {{{"name", "z"}, {"rtype", "promise"}}}}}}}};
  EXPECT_EQ(ready, expected);
  // The container above is the handed-in file manager's, and so is every plug-in's.
  EXPECT_EQ(pluginFileManager, container.fileManager());
  EXPECT_TRUE(channel->started());
}

// Two calls go through before the counts are read, so a plug-in made or loaded anew for each call
// would show as 2. The registration's first name comes back as the plug-in's id and its second,
// the one clients call by, as its name.
TEST_F(BridgeRuntimeTest, PluginsAreConstructedOnceWithTheBridgeThenLoaded) {
  attachOne([](auto& call) { call->resolve(); });
  channel->deliverJson(callMessage("1", "Test", "m"));
  channel->deliverJson(callMessage("2", "Test", "m"));
  EXPECT_EQ(constructions, 1);
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->loads, 1);
  EXPECT_EQ(plugin->bridge(), bridge);
  EXPECT_EQ(plugin->pluginId(), "TestPlugin");
  EXPECT_EQ(plugin->pluginName(), "Test");
  // Asked for twice on purpose: the bridge has to hand out the same configuration object each
  // time, not a new one per request.
  EXPECT_EQ(bridge->config(), bridge->config());
  EXPECT_NE(bridge->config(), nullptr);
}

TEST_F(BridgeRuntimeTest, UnknownPluginsAndMethodsAreRejectedAsUnimplemented) {
  // "listed" is in the method table but the plug-in has no entry point for it.
  attach({{"m", ReturnType::promise}, {"listed", ReturnType::promise}},
         {{"m", [](auto& call) { call->resolve(); }}});
  // `name` doubles as the callback id, so each rejection is tied to its own case. The result has
  // to echo the plug-in and method names as the client sent them, even when neither exists.
  struct Case {
    const char* name;
    const char* plugin;
    const char* method;
  } cases[] = {{"unknown plug-in", "Nope", "m"},
               {"unknown method", "Test", "missing"},
               {"listed without an entry point", "Test", "listed"},
               {"plug-in names are exact", "test", "m"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel->deliverJson(callMessage(c.name, c.plugin, c.method));
    json result = resultOf(c.name);
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["keepAlive"], false);
    EXPECT_EQ(result["pluginId"], c.plugin);
    EXPECT_EQ(result["methodName"], c.method);
    EXPECT_EQ(result["error"]["code"], "UNIMPLEMENTED");
    EXPECT_TRUE(result["error"]["message"].is_string());
  }
}

// The getters table: what each typed getter gives for each kind of JSON value.
TEST_F(BridgeRuntimeTest, OptionGettersFollowTheGetterTable) {
  // What the handler saw in the latest call. It is overwritten by each call, and the loop reads it
  // only after that call's result has arrived.
  struct Seen {
    std::optional<std::string> text;
    std::optional<std::int64_t> integer;
    // `flagOption` returns a plain bool, so one reading cannot tell a sent flag from the default.
    // With both defaults, a sent `true` gives true and true, while an absent flag gives true and
    // false. The initial values are the reverse of the absent case.
    bool flagTrue = false, flagFalse = true;  // flagOption with each default
    std::optional<double> real;
    std::optional<JsObject> object;
    bool raw = false;
  } seen;
  attachOne([&](const std::shared_ptr<PluginCall>& call) {
    seen = {call->textOption("v"),          call->intOption("v"),  call->flagOption("v", true),
            call->flagOption("v", false),   call->realOption("v"), call->objectOption("v"),
            call->rawOption("v") != nullptr};
    call->resolve();
  });
  // An empty optional means the getter must report the option as absent. `flag` is empty for
  // everything but a JSON boolean, and then each reading must equal its own default. `raw` is true
  // whenever the key is present, even with the value null.
  struct Case {
    const char* name;
    // Kept as text so that spellings such as `4.0` and `1e3` reach the reader exactly as written,
    // rather than as a JSON library would print them again.
    const char* optionsText;  // the options as JSON text, spliced into the call line
    std::optional<std::string> text;
    std::optional<std::int64_t> integer;
    std::optional<bool> flag;
    std::optional<double> real;
    bool object;
    bool raw;
  } cases[] = {
      {"integer 4", R"({"v":4})", {}, 4, {}, 4.0, false, true},
      {"4.0 is an integer", R"({"v":4.0})", {}, 4, {}, 4.0, false, true},
      {"1e3 is an integer", R"({"v":1e3})", {}, 1000, {}, 1000.0, false, true},
      {"4.5 is no integer", R"({"v":4.5})", {}, {}, {}, 4.5, false, true},
      {"-0.5 is no integer", R"({"v":-0.5})", {}, {}, {}, -0.5, false, true},
      {"largest int64",
       R"({"v":9223372036854775807})",
       {},
       INT64_MAX,
       {},
       9223372036854775807.0,
       false,
       true},
      {"smallest int64",
       R"({"v":-9223372036854775808})",
       {},
       INT64_MIN,
       {},
       -9223372036854775808.0,
       false,
       true},
      {"2^63 does not fit",
       R"({"v":9223372036854775808})",
       {},
       {},
       {},
       9223372036854775808.0,
       false,
       true},
      {"text \"4\" is no number", R"({"v":"4"})", "4", {}, {}, {}, false, true},
      {"empty text", R"({"v":""})", "", {}, {}, {}, false, true},
      {"true", R"({"v":true})", {}, {}, true, {}, false, true},
      {"false", R"({"v":false})", {}, {}, false, {}, false, true},
      {"object", R"({"v":{"a":1}})", {}, {}, {}, {}, true, true},
      {"list", R"({"v":[1]})", {}, {}, {}, {}, false, true},
      {"null gives absent", R"({"v":null})", {}, {}, {}, {}, false, true},
      {"missing key", R"({"w":1})", {}, {}, {}, {}, false, false},
      {"options null", "null", {}, {}, {}, {}, false, false},
      {"options empty", "{}", {}, {}, {}, {}, false, false},
  };
  int n = 0;
  // The int64 rows show why integers may not be read by way of a double: 9223372036854775807 and
  // 9223372036854775808 both become 2^63 as a double, so `real` is equal for the two, yet only the
  // first may give an integer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = std::to_string(++n);
    channel->deliver(R"({"type":"call","callbackId":")" + id +
                     R"(","pluginId":"Test","methodName":"m","options":)" + c.optionsText + "}");
    // Asserted, not just expected: without a successful result `seen` could still hold the values
    // of the row before, and the checks below would judge those.
    ASSERT_EQ(resultOf(id)["success"], true);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.integer, c.integer);
    EXPECT_EQ(seen.flagTrue, c.flag.value_or(true));
    EXPECT_EQ(seen.flagFalse, c.flag.value_or(false));
    EXPECT_EQ(seen.real, c.real);
    EXPECT_EQ(seen.object.has_value(), c.object);
    EXPECT_EQ(seen.raw, c.raw);
  }
  // No options key at all: the call has no options.
  bool hasOptions = true;
  // Attaches a second runtime and plug-in to the same channel; its ready line is taken by `attach`
  // as well. `hasOptions` starts as true, so the test passes only if this handler has really run.
  attachOne([&](auto& call) {
    hasOptions = call->options().has_value();
    call->resolve();
  });
  channel->deliverJson(callMessage("bare", "Test", "m"));
  resultOf("bare");
  EXPECT_FALSE(hasOptions);
}

TEST_F(BridgeRuntimeTest, ResultsCarryDataCodeUnderlyingAndErrorDataOnlyWhenGiven) {
  // The plug-in is attached once and its handler forwards to `settle`, which the loop replaces
  // before each call. One attachment thus serves every row.
  std::function<void(const std::shared_ptr<PluginCall>&)> settle;
  attachOne([&](auto& call) { settle(call); });
  auto underlying = platform::Error::file(platform::FileErrorCode::noSuchFile, "gone");
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<PluginCall>&)> settle;
    // Compared as a whole message, so an unwanted extra key fails as surely as a missing one. That
    // is what separates `resolve()`, which sends no "data", from `resolve(JsObject{})`, which
    // sends an empty object.
    json expected;  // the message without type, ids and keepAlive
  } cases[] = {
      {"resolve without a value", [](auto& c) { c->resolve(); }, {{"success", true}}},
      {"resolve with an object",
       [](auto& c) {
         c->resolve({{"data", "aGk="}, {"n", 3}});
       },
       {{"success", true}, {"data", {{"data", "aGk="}, {"n", 3}}}}},
      {"resolve with an empty object",
       [](auto& c) { c->resolve(JsObject{}); },
       {{"success", true}, {"data", json::object()}}},
      {"reject with a message only",
       [](auto& c) { c->reject("bad"); },
       {{"success", false}, {"error", {{"message", "bad"}}}}},
      {"reject with a code",
       [](auto& c) { c->reject("bad", "ZT-PLUG-FILE-0008"); },
       {{"success", false}, {"error", {{"message", "bad"}, {"code", "ZT-PLUG-FILE-0008"}}}}},
      {"reject with data, no code",
       [](auto& c) {
         // Code and underlying error are skipped with `nullopt` to reach the data argument. The
         // expected error then has only "message" and "data", with no null entries for the two
         // that were left out.
         c->reject("bad", std::nullopt, std::nullopt, JsObject{{"http_status", 404}});
       },
       {{"success", false}, {"error", {{"message", "bad"}, {"data", {{"http_status", 404}}}}}}},
      {"reject with an underlying error",
       [&](auto& c) { c->reject("bad", "C", underlying); },
       {{"success", false},
        {"error",
         {{"message", "bad"},
          {"code", "C"},
          {"underlying",
           {{"description", "gone"}, {"domain", "MEVFileErrorDomain"}, {"code", 4}}}}}}},
      {"reject with an underlying error about an item",
       [](auto& c) {
         // An error made from errno with a path carries that path in the message, and its
         // description names only the last component: "/C/d/a" gives 'a'. The earlier `underlying`
         // was made without a path, and its row expects no "path" key.
         c->reject("bad", "C", platform::Error::fromErrno(EISDIR, "opened", "/C/d/a"));
       },
       {{"success", false},
        {"error",
         {{"message", "bad"},
          {"code", "C"},
          {"underlying",
           {{"description", "The file 'a' couldn't be opened: Is a directory"},
            {"domain", "MEVFileErrorDomain"},
            {"code", 256},
            {"path", "/C/d/a"}}}}}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settle = c.settle;
    std::string id = "r" + std::to_string(++n);
    channel->deliverJson(callMessage(id, "Test", "m"));
    json result = resultOf(id);
    // Adds the members that every row shares, so the table need only state what differs between
    // them.
    json expected = c.expected;
    expected["type"] = "result";
    expected["callbackId"] = id;
    expected["pluginId"] = "Test";
    expected["methodName"] = "m";
    expected["keepAlive"] = false;
    EXPECT_EQ(result, expected);
  }
}

// Extremes of int64 must keep all their digits, which a detour through double would lose. A whole
// double is written without a fraction, 3.0 as `3`, and NaN, for which JSON has no number, becomes
// `null`.
TEST_F(BridgeRuntimeTest, NumbersInResultsAreWrittenExactly) {
  attachOne([](auto& call) {
    call->resolve({{"max", INT64_MAX},
                   {"min", INT64_MIN},
                   {"zero", 0},
                   {"half", 2.5},
                   {"whole", 3.0},
                   {"huge", std::uint64_t{18446744073709551615ULL}},
                   {"nan", std::nan("")}});
  });
  channel->deliverJson(callMessage("1", "Test", "m"));
  ASSERT_TRUE(channel->next());
  // Looks at the sent text and not at the parsed message, because parsing would hide how a number
  // was written. `back()` is the result, since nothing is sent after it.
  std::string text = channel->raw().back();
  for (const char* part : {R"("max":9223372036854775807)", R"("min":-9223372036854775808)",
                           R"("zero":0)", R"("half":2.5)", R"("whole":3)", R"("nan":null)"}) {
    SCOPED_TRACE(part);
    EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

// A list is sent as the very line of the object {key: its array}, and settles the call as any
// resolve does: what follows it is dropped.
TEST_F(BridgeRuntimeTest, AListResultIsTheLineOfTheObjectItStandsFor) {
  const std::vector<std::string> names{"a b", "\xC3\xA9\"", ""};
  // The callback fills one row at a time, with values in the order of the keys given here: uri,
  // size, name. It reads `names` by reference, so `names` must outlive the list. The names hold a
  // space, a two-byte character with a quote, and nothing at all, so escaping is covered as well.
  JsObjectList list({"uri", "size", "name"}, names.size(),
                    [&](std::size_t index, std::span<JsValue> values) {
                      values[0] = "file:///C/" + names[index];
                      values[1] = JsValue(std::uint64_t{1} << 40);
                      values[2] = names[index];
                    });
  attach({{"list", ReturnType::promise}, {"object", ReturnType::promise}},
         {{"list",
           [&](const std::shared_ptr<PluginCall>& call) {
             call->resolveWithList("files", list);
             // Both later settles must leave no trace, whichever form they use. The first result
             // has already ended this promise call.
             call->resolveWithList("files", JsObjectList({"late"}, 0, nullptr));
             call->resolve();
           }},
          {"object", [&](const std::shared_ptr<PluginCall>& call) {
             call->resolve({{"files", list.toArray()}});
           }}});
  channel->deliverJson(callMessage("1", "Test", "list"));
  channel->deliverJson(callMessage("2", "Test", "object"));
  ASSERT_TRUE(channel->next());
  ASSERT_TRUE(channel->next());
  ASSERT_EQ(channel->raw().size(), 3u);  // the ready line and one result of each call
  std::string fromList = channel->raw()[1];
  std::string fromObject = channel->raw()[2];
  // The two lines may differ only in callback id and method name, so those are made equal and the
  // rest is compared byte for byte, member order and escapes included. The lengths count the
  // quotes: `"2"` is 3 characters and `"object"` is 8.
  fromObject.replace(fromObject.find(R"("2")"), 3, R"("1")");
  fromObject.replace(fromObject.find(R"("object")"), 8, R"("list")");
  EXPECT_EQ(fromList, fromObject);
}

// A resolve made while keep-alive is set sends a chunk and leaves the call open; the first one
// made with it cleared is the last. The final chunk may be empty, as here, and is still sent,
// since it is what tells the client that the call is over.
TEST_F(BridgeRuntimeTest, CallbackCallStaysOpenWhileKeptAliveAndEndsWithTheNextResolve) {
  attachOne(
      [](const std::shared_ptr<PluginCall>& call) {
        for (const char* chunk : {"YWJj", "ZGVm"}) {
          call->setKeepAlive(true);
          call->resolve({{"data", chunk}});
        }
        call->setKeepAlive(false);
        call->resolve({{"data", ""}});
        call->resolve({{"data", "late"}});  // after the end: dropped
      },
      ReturnType::callback);
  channel->deliverJson(callMessage("c", "Test", "m"));
  std::vector<std::pair<std::string, bool>> seen;
  // Takes everything that was sent, so a "late" chunk that slipped through would appear as a
  // fourth entry and fail the comparison.
  while (channel->untaken() > 0) {
    json m = *channel->next();
    seen.emplace_back(m["data"]["data"], m["keepAlive"]);
  }
  std::vector<std::pair<std::string, bool>> expected{{"YWJj", true}, {"ZGVm", true}, {"", false}};
  EXPECT_EQ(seen, expected);
}

// The flag set for the chunk stays set and is written into the rejection too. It does not keep the
// call open: a rejection ends it whatever "keepAlive" says, so the resolve and the reject that
// follow send nothing.
TEST_F(BridgeRuntimeTest, RejectIsFinalAndKeepsTheKeepAliveFlagItWasMadeWith) {
  attachOne(
      [](const std::shared_ptr<PluginCall>& call) {
        call->setKeepAlive(true);
        call->resolve({{"data", "YWJj"}});
        call->reject("read failed", "ZT-PLUG-FILE-0013");
        call->resolve({{"data", "late"}});
        call->reject("again");
      },
      ReturnType::callback);
  channel->deliverJson(callMessage("c", "Test", "m"));
  auto messages = channel->messages();
  // The messages are counted straight after delivery with no wait, which relies on the handler
  // having run by the time `deliverJson` returns.
  ASSERT_EQ(messages.size(), 3u);  // ready, one chunk, the rejection
  EXPECT_EQ(messages[2]["success"], false);
  EXPECT_EQ(messages[2]["keepAlive"], true);
}

// The first settle decides and later ones are dropped. For a promise method the keep-alive flag
// has no effect: the "kept alive promise" row sends only `n` = 1, with "keepAlive" false, where a
// callback method would have sent both values.
TEST_F(BridgeRuntimeTest, PromiseCallSettlesOnceWhateverItsKeepAliveSays) {
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<PluginCall>&)> settle;
    bool success;
  } cases[] = {
      {"resolve twice",
       [](auto& c) {
         c->resolve({{"n", 1}});
         c->resolve({{"n", 2}});
       },
       true},
      {"resolve then reject",
       [](auto& c) {
         c->resolve();
         c->reject("no");
       },
       true},
      {"reject then resolve",
       [](auto& c) {
         c->reject("no");
         c->resolve();
       },
       false},
      {"kept alive promise",
       [](auto& c) {
         c->setKeepAlive(true);
         c->resolve({{"n", 1}});
         c->resolve({{"n", 2}});
       },
       true},
  };
  std::function<void(const std::shared_ptr<PluginCall>&)> settle;
  attachOne([&](auto& call) { settle(call); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settle = c.settle;
    channel->deliverJson(callMessage(c.name, "Test", "m"));
    json result = resultOf(c.name);
    EXPECT_EQ(result["success"], c.success);
    EXPECT_EQ(result["keepAlive"], false);
    // "resolve then reject" succeeds without a value, so there is data to check only in the rows
    // that resolved with one.
    if (c.success && result.contains("data")) {
      EXPECT_EQ(result["data"]["n"], 1);
    }
    // The dropped settle must not have sent a message of its own. One left over here would also be
    // taken for the answer to the next row.
    EXPECT_EQ(channel->untaken(), 0u);
  }
}

TEST_F(BridgeRuntimeTest, CallReleasedUnsettledIsRejectedSoNoClientWaitsForIt) {
  // The handler returns without keeping a reference, so the call is released while still
  // unsettled. That release has to produce the rejection, and it also clears the debt: the end of
  // input can close the channel at once.
  attachOne([](auto&) {});
  channel->deliverJson(callMessage("lost", "Test", "m"));
  json result = resultOf("lost");
  EXPECT_EQ(result["success"], false);
  channel->end();
  EXPECT_TRUE(channel->closed());
}

TEST_F(BridgeRuntimeTest, PluginFailureIsRejectedAndTheBridgeGoesOn) {
  // An exception thrown by a handler becomes the rejection of that one call, with its `what()`
  // text as the message. The second call shows that the runtime and the plug-in still serve
  // afterwards.
  attach({{"throws", ReturnType::promise}, {"ok", ReturnType::promise}},
         {{"throws", [](auto&) { throw std::runtime_error("plug-in fault"); }},
          {"ok", [](auto& call) { call->resolve(); }}});
  channel->deliverJson(callMessage("1", "Test", "throws"));
  json failed = resultOf("1");
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["error"]["message"], "plug-in fault");
  channel->deliverJson(callMessage("2", "Test", "ok"));
  EXPECT_EQ(resultOf("2")["success"], true);
}

TEST_F(BridgeRuntimeTest, EventsFromAnyThreadReachTheClient) {
  attachOne([](auto& call) { call->resolve(); });
  // Emits outside any call and away from the thread that delivers input. The join comes before the
  // read, so the event has been handed over by then. An event carries no callback id, only the
  // plug-in's name and the event's.
  std::thread emitter([this] {
    plugin->emitEvent("progress",
                      {{"type", "download"}, {"bytes", 10}, {"lengthComputable", true}});
  });
  emitter.join();
  auto event = channel->next();
  ASSERT_TRUE(event);
  json expected = {{"type", "event"},
                   {"pluginId", "Test"},
                   {"eventName", "progress"},
                   {"data", {{"type", "download"}, {"bytes", 10}, {"lengthComputable", true}}}};
  EXPECT_EQ(*event, expected);
}

// Each bad line gets exactly one error, and the good call sent after it must be answered next, so
// one bad line neither ends the session nor shifts later answers.
TEST_F(BridgeRuntimeTest, BadLinesGetProtocolErrorsAndTheNextCallIsAnswered) {
  attachOne([](auto& call) { call->resolve({{"ok", true}}); });
  struct Case {
    const char* name;
    std::string line;
    // The id the error must carry, so that a client can fail the call it belongs to. It is
    // recovered even from JSON cut off after the id, as with "7", but a numeric id such as 9 does
    // not count as one.
    std::optional<std::string> callbackId;
  } cases[] = {
      {"an empty line", "", {}},
      {"a blank line", " \t", {}},
      {"a list", "[1,2]", {}},
      {"a number", "42", {}},
      {"a string", R"("call")", {}},
      {"not JSON", "garbage", {}},
      {"cut-off JSON with an id", R"({"type":"call","callbackId":"7","plug)", "7"},
      {"two values", R"({"type":"call"} {})", {}},
      {"no type", R"({"callbackId":"8","pluginId":"Test","methodName":"m"})", "8"},
      {"unknown type", R"({"type":"dance"})", {}},
      {"no callbackId", R"({"type":"call","pluginId":"Test","methodName":"m"})", {}},
      {"callbackId not a string",
       R"({"type":"call","callbackId":9,"pluginId":"Test","methodName":"m"})",
       {}},
      {"no pluginId", R"({"type":"call","callbackId":"10","methodName":"m"})", "10"},
      {"methodName not a string",
       R"({"type":"call","callbackId":"11","pluginId":"Test","methodName":1})", "11"},
      {"options a list",
       R"({"type":"call","callbackId":"12","pluginId":"Test","methodName":"m","options":[]})",
       "12"},
      {"openUrl without urls", R"({"type":"openUrl"})", {}},
      {"openUrl with a number", R"({"type":"openUrl","urls":["a://b",3]})", {}},
      {"continueActivity without type", R"({"type":"continueActivity"})", {}},
      {"too deep", std::string(300, '[') + std::string(300, ']'), {}},
      {"invalid UTF-8", "{\"type\":\"call\",\"callbackId\":\"\xff\"}", {}},
  };
  int line = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel->deliver(c.line);
    ++line;
    auto error = channel->next();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["type"], "protocolError") << error->dump();
    std::string message = (*error)["message"];
    EXPECT_TRUE(message.starts_with("line " + std::to_string(line) + ": ")) << message;
    if (c.callbackId) {
      EXPECT_EQ((*error)["callbackId"], *c.callbackId);
    } else {
      EXPECT_FALSE(error->contains("callbackId"));
    }
    channel->deliverJson(callMessage("good", "Test", "m"));
    ++line;
    EXPECT_EQ(resultOf("good")["data"]["ok"], true);
  }
}

// Input may end while a plug-in still works. The channel then has to stay open until the held call
// has sent its final message, and close after that without being asked again.
TEST_F(BridgeRuntimeTest, EndOfInputWaitsForACallSettledLaterOnAnotherThread) {
  std::shared_ptr<PluginCall> held;
  attachOne([&](auto& call) { held = call; });
  channel->deliverJson(callMessage("later", "Test", "m"));
  channel->end();
  EXPECT_FALSE(channel->closed());  // one call is still owed its final message

  // The held reference moves into the thread, so the test keeps none of its own and the call is
  // settled entirely from there.
  std::thread worker([call = std::move(held)] { call->resolve({{"path", "/x"}}); });
  worker.join();
  ASSERT_TRUE(channel->waitClosed());
  json result = resultOf("later");
  EXPECT_EQ(result["data"]["path"], "/x");
  // Shows the order: the result went out before the channel closed. If closing came first, the
  // result would be counted here.
  EXPECT_EQ(channel->droppedAfterClose(), 0u);
}

TEST_F(BridgeRuntimeTest, EndOfInputWithNothingPendingClosesAtOnce) {
  attachOne([](auto& call) { call->resolve(); });
  channel->deliverJson(callMessage("1", "Test", "m"));
  channel->end();
  EXPECT_TRUE(channel->closed());
}

// The URLs keep their order and their duplicates, and are not checked for form: "b:" passes as it
// is. A null "webpageURL" is left out of the echo instead of being sent as null.
TEST_F(BridgeRuntimeTest, SceneInputWithoutAUIIsEchoedUnchanged) {
  attachOne([](auto& call) { call->resolve(); });
  channel->deliver(R"({"type":"openUrl","urls":["myapp://open?x=1","myapp://open?x=1","b:"]})");
  EXPECT_EQ(
      *channel->next(),
      json::parse(
          R"({"type":"scene","event":"openURLContexts","urls":["myapp://open?x=1","myapp://open?x=1","b:"]})"));
  channel->deliver(R"({"type":"continueActivity","activityType":"browsing","webpageURL":null})");
  EXPECT_EQ(
      *channel->next(),
      json::parse(R"({"type":"scene","event":"continueUserActivity","activityType":"browsing"})"));
}

TEST_F(BridgeRuntimeTest, ResultsOfManyThreadsArriveWholeAndEachCallSettlesOnce) {
  std::vector<std::shared_ptr<PluginCall>> calls;
  // The vector has no lock. It is filled only while calls are being delivered, before the threads
  // start, and afterwards they only read it. Holding the calls here also keeps them from being
  // rejected as released.
  attachOne([&](auto& call) { calls.push_back(call); });
  constexpr int kCalls = 64;
  for (int i = 0; i < kCalls; ++i)
    channel->deliverJson(callMessage(std::to_string(i), "Test", "m"));
  // Input ends with all 64 calls unsettled, so the channel cannot close before the threads have
  // settled every one of them.
  channel->end();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it. The four threads make 256
    // attempts to settle 64 calls, so 192 of them have to be dropped.
    threads.emplace_back([&, t] {
      // Every thread races to settle every call; only the first settle of each counts.
      for (auto& call : calls) call->resolve({{"by", t}});
      plugin->emitEvent("e", {{"t", t}});
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(channel->waitClosed());
  std::map<std::string, int> results;
  // Parsing each message also proves that no two threads mixed their bytes within a line. Events
  // are passed over, and only results are counted per callback id.
  for (const auto& m : channel->messages()) {
    if (m["type"] == "result") ++results[m["callbackId"]];
  }
  EXPECT_EQ(results.size(), static_cast<std::size_t>(kCalls));
  for (const auto& [id, count] : results) EXPECT_EQ(count, 1) << id;
}

}  // namespace
}  // namespace mev::testing
