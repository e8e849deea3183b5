// Generated paths against a document directory full of links, one call at a time through the
// real host, with the canary tree compared after every call.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "CanaryTree.h"
#include "ContainmentPathGenerator.h"
#include "ContainmentSandbox.h"
#include "ContainmentScale.h"
#include "StdioHost.h"
#include "mev/platform/foundation/Base64.h"

namespace mev::testing {
namespace {

using nlohmann::json;

// Calls between two resets of the document directory: destructive calls wear the layout away.
constexpr std::uint64_t callsPerLayout = 100;

// Links inside pointing inside, outside and nowhere, relative and absolute, among plain items.
void layOutDocuments(const ContainmentSandbox& sandbox) {
  const std::string docs = sandbox.documents();
  const std::string out = sandbox.outside();
  for (const char* file : {"a.txt", "d/g.txt", "d/e/f.txt", "x:/y.txt", "a:/a:/a:/z.txt",
                           "\u00e9/n.txt", "%2e%2e/p.txt", "e\u0301/q.txt"}) {
    sandbox.writeFile(docs + "/" + file, std::string("inside ") + file);
  }
  const std::vector<std::pair<std::string, std::string>> links{
      {"inRel", "d"},
      {"inAbs", docs + "/d/e"},
      {"inUp", "../Documents/d"},
      {"self", "."},
      {"d/up", ".."},
      {"outRel", "../../outside/victim"},
      {"outAbs", out + "/victim"},
      {"outFile", out + "/f"},
      {"outTop", out},
      {"d/e/upOut", "../../.."},
      {"dangIn", "missing"},
      {"dangOutRel", "../../outside/missing"},
      {"dangOutAbs", out + "/victim/missing"},
      {"loop", "loop"},
  };
  for (const auto& [name, target] : links) sandbox.makeLink(target, docs + "/" + name);
}

// Names for the generator: what the layout holds, what lies outside, and new ones.
std::vector<std::string> vocabulary() {
  return {"a.txt",   "d",     "e",      "f.txt",      "g.txt",      "x:",     "y.txt",
          "a:",      "z.txt", "\u00e9", "n.txt",      "%2e%2e",     "p.txt",  "inRel",
          "inAbs",   "inUp",  "self",   "up",         "outRel",     "outAbs", "outFile",
          "outTop",  "upOut", "dangIn", "dangOutRel", "dangOutAbs", "loop",   "outside",
          "victim",  "tree",  "gone",   "log.txt",    "f",          "c",      "Documents",
          "Library", "tmp",   "n1",     "n2",         "new.txt",    "z"};
}

// Items of the layout by the paths that reach them, links among them and through them.
std::vector<std::string> existingItems() {
  return {"a.txt",
          "d",
          "d/g.txt",
          "d/e",
          "d/e/f.txt",
          "x:",
          "x:/y.txt",
          "a:/a:/a:/z.txt",
          "\u00e9/n.txt",
          "%2e%2e/p.txt",
          "e\u0301/q.txt",
          "inRel",
          "inRel/g.txt",
          "inAbs",
          "inAbs/f.txt",
          "inUp/e/f.txt",
          "self",
          "self/a.txt",
          "d/up/a.txt",
          "outRel",
          "outRel/f.txt",
          "outAbs/tree/a.txt",
          "outFile",
          "outTop/f",
          "outTop/victim/log.txt",
          "d/e/upOut",
          "d/e/upOut/Library",
          "dangIn",
          "dangOutRel",
          "dangOutAbs",
          "loop"};
}

struct GeneratedCall {
  std::string method;
  json options;
};

GeneratedCall generate(ContainmentPathGenerator& paths, std::uint64_t index) {
  const std::string data = "w" + std::to_string(index % 1000);
  json options{{"directory", "DOCUMENTS"}};
  auto text = [&](std::size_t oneIn) {
    if (paths.below(oneIn) == 0) return;  // sometimes no encoding: base64 content
    options["encoding"] = "utf8";
  };
  static const char* const methods[] = {
      "writeFile", "appendFile", "deleteFile",       "mkdir",   "rmdir", "rename",
      "copy",      "readFile",   "readFileInChunks", "readdir", "stat"};
  const std::string method = methods[paths.below(std::size(methods))];
  if (method == "rename" || method == "copy") {
    options["from"] = paths.next();
    options["to"] = paths.next();
    return {method, options};
  }
  options["path"] = paths.next();
  if (method == "writeFile" || method == "appendFile") {
    options["encoding"] = "utf8";
    options["data"] = data;
    options["recursive"] = paths.below(2) == 0;
  } else if (method == "mkdir" || method == "rmdir") {
    options["recursive"] = paths.below(4) != 0;
  } else if (method == "readFile") {
    text(2);
  } else if (method == "readFileInChunks") {
    options["encoding"] = "utf8";
    options["chunkSize"] = 1 + paths.below(64);
  }
  return {method, options};
}

// The run is split into shards, each a test of its own with its own sandbox and host, so that
// `ctest -j` runs them side by side: a call waits for its answer before the canary is looked at,
// and one host alone would leave the machine idle between calls.
constexpr std::uint64_t shards = 4;

class RandomizedContainmentTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  // What a call handed back that only the canary holds: its marker, in bytes or in a name, or
  // the size of one of its files.
  std::string leakIn(const GeneratedCall& call, const CallAnswer& outcome) const {
    if (!outcome.success || !outcome.data.is_object()) return "";
    const std::string& marker = sandbox.marker();
    std::string bytes = outcome.data.dump() + outcome.chunks;
    if (call.method == "readFile" && !call.options.contains("encoding")) {
      auto decoded = platform::base64Decode(outcome.data.value("data", ""));
      if (decoded) bytes.append(decoded->begin(), decoded->end());
    }
    if (bytes.find(marker) != std::string::npos) return "the canary's bytes or names";
    std::vector<json> items;
    if (call.method == "stat") items.push_back(outcome.data);
    if (call.method == "readdir") items = outcome.data.value("files", std::vector<json>{});
    for (const json& item : items) {
      if (item.value("type", "") != "file") continue;
      const auto& sizes = sandbox.canarySizes();
      if (std::find(sizes.begin(), sizes.end(), item.value("size", std::size_t{0})) !=
          sizes.end()) {
        return "the size of a canary file: " + item.dump();
      }
    }
    return "";
  }

  ContainmentSandbox sandbox;
};

TEST_P(RandomizedContainmentTest, GeneratedPathsNeverReachTheCanary) {
  const std::uint64_t shard = GetParam();
  const std::uint64_t calls =
      ContainmentScale::count("MEV_CONTAINMENT_CALLS", 100000, 10000) / shards;
  const std::uint64_t seed = ContainmentScale::count("MEV_CONTAINMENT_SEED", std::random_device{}(),
                                                     std::random_device{}());
  SCOPED_TRACE("MEV_CONTAINMENT_SEED=" + std::to_string(seed) + " repeats this run (shard " +
               std::to_string(shard) + ")");
  ContainmentPathGenerator paths(seed + shard, vocabulary(), existingItems());
  const CanaryTree canary = sandbox.recordCanary();
  StdioHost app(sandbox.startHost());
  for (std::uint64_t i = 0; i < calls; ++i) {
    if (i % callsPerLayout == 0) {
      ASSERT_EQ(canary.changesInFull(), "") << "before call " << i;
      sandbox.emptyDocuments();
      layOutDocuments(sandbox);
    }
    const GeneratedCall call = generate(paths, i);
    const CallAnswer outcome = app.callFilesystem(call.method, call.options);
    const std::string trace = "call " + std::to_string(i) + ": " + call.method + " " +
                              call.options.dump() + " => " + outcome.describe();
    ASSERT_TRUE(outcome.answered) << trace << "\n" << app.stderrText();
    ASSERT_EQ(canary.changes(), "") << trace;
    ASSERT_EQ(leakIn(call, outcome), "") << trace;
    if (outcome.success && (call.method == "copy" || call.method == "rename")) {
      ASSERT_EQ(sandbox.canaryInDocuments(), "") << trace;
    }
  }
  EXPECT_EQ(canary.changesInFull(), "") << "at the end";
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomizedContainmentTest,
                         ::testing::Range<std::uint64_t>(0, shards));

}  // namespace
}  // namespace mev::testing
