// The host reaches its container by descriptors once it has started: with the container
// renamed under it, every sandboxed call still finds its items. Any lookup of the container by
// its old path would miss.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "StdioHost.h"
#include "TempContainer.h"

namespace mev::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives one chain of calls through a running host whose container has been renamed, then reads
// the disk directly to see that the effects landed under the new name.
TEST(ContainerMovedTest, SandboxedCallsGoOnWhenTheContainerIsRenamedAfterStart) {
  TempContainer root;
  const std::string started = root.at("box");
  const std::string moved = root.at("moved");
  StdioHost host(std::make_unique<MevAppProcess>(
      std::vector<std::string>{"--stdio", "--container", started}, root.path()));
  // Both names lie under the same temporary root, so this is a plain rename. It throws if nothing
  // exists at the old path, so the container must be there once the host has been constructed.
  fs::rename(started, moved);

  auto documents = [](json options) {
    options["directory"] = "DOCUMENTS";
    return options;
  };
  struct Step {
    const char* method;
    json options;
    json data;  // the resolved value expected; null: only success is checked
  };
  // The order matters, as each Documents step builds on the ones before. The recursive write
  // creates a/b, the append makes the content "hello more" (5 + 5 = 10 bytes), and the copy
  // carries it into d, where the hash reports size 10. The rmdir passes without recursive only
  // because deleteFile has emptied d.
  const Step steps[] = {
      {"writeFile",
       documents(
           {{"path", "a/b/c.txt"}, {"data", "hello"}, {"encoding", "utf8"}, {"recursive", true}}),
       nullptr},
      {"appendFile", documents({{"path", "a/b/c.txt"}, {"data", " more"}, {"encoding", "utf8"}}),
       nullptr},
      {"readFile",
       documents({{"path", "a/b/c.txt"}, {"encoding", "utf8"}}),
       {{"data", "hello more"}}},
      {"stat", documents({{"path", "a/b/c.txt"}}), nullptr},
      {"readdir", documents({{"path", "a/b"}}), nullptr},
      {"mkdir", documents({{"path", "d"}}), nullptr},
      {"copy", documents({{"from", "a/b/c.txt"}, {"to", "d/copy.txt"}}), nullptr},
      {"rename", documents({{"from", "d/copy.txt"}, {"to", "d/moved.txt"}}), nullptr},
      {"hash",
       documents({{"path", "d/moved.txt"}, {"algorithm", "md5"}}),
       {{"hash", "3ea65ba980249a03d17eabdbbe429def"}, {"size", 10}}},
      {"deleteFile", documents({{"path", "d/moved.txt"}}), nullptr},
      {"rmdir", documents({{"path", "d"}}), nullptr},
      {"writeFile",
       {{"path", "t.txt"}, {"directory", "CACHE"}, {"data", "x"}, {"encoding", "utf8"}},
       nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method);
    CallAnswer answer = host.callFilesystem(step.method, step.options);
    // Fatal, since later steps need the files this one leaves behind.
    ASSERT_TRUE(answer.success) << answer.describe() << "\n" << host.stderrText();
    if (!step.data.is_null()) {
      EXPECT_EQ(answer.data, step.data);
    }
  }
  EXPECT_EQ(host.callFilesystem("stat", documents({{"path", "a/b/c.txt"}})).data["size"], 10);

  // The handle calls below pass no path or directory, just the handle from this answer. With no
  // encoding given, the data is base64: "aGk=" is stored as "hi".
  CallAnswer opened = host.callFilesystem("open", documents({{"path", "h.txt"}, {"mode", "w"}}));
  ASSERT_TRUE(opened.success) << opened.describe();
  const json handle = opened.data["handle"];
  ASSERT_TRUE(host.callFilesystem("write", {{"handle", handle}, {"data", "aGk="}}).success);
  ASSERT_TRUE(host.callFilesystem("close", {{"handle", handle}}).success);

  EXPECT_EQ(root.readFile("moved/Documents/a/b/c.txt"), "hello more");
  EXPECT_EQ(root.readFile("moved/Documents/h.txt"), "hi");
  EXPECT_EQ(root.readFile("moved/Library/Caches/t.txt"), "x");
  EXPECT_FALSE(root.exists("moved/Documents/d"));
  // The old path must stay absent: a call that recreated it and wrote there would show up here.
  EXPECT_FALSE(fs::exists(started));
}

}  // namespace
}  // namespace mev::testing
