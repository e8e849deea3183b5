// The first write into a sandbox directory that does not exist yet, through the real mev-app
// --stdio on a fresh container: "recursive" makes the directory, whatever was listed before.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HandleHost.h"
#include "TempContainer.h"

namespace mev::testing {
namespace {

using nlohmann::json;

struct DirectoryCase {
  const char* directory;
  const char* folder;       // below the container
  bool removeCachesFirst;   // Library/Caches removed through the host before the first write
  bool missingAtFirstList;  // the listing before the write finds nothing
};

// Every word of the directory vocabulary.
const std::vector<DirectoryCase> kDirectories{
    {"DOCUMENTS", "Documents", false, false},
    {"DATA", "Documents", false, false},
    {"EXTERNAL", "Documents", false, false},
    {"EXTERNAL_CACHE", "Documents", false, false},
    {"EXTERNAL_STORAGE", "Documents", false, false},
    {"LIBRARY", "Library", false, false},
    {"LIBRARY_NO_CLOUD", "Library/NoCloud", false, true},
    {"CACHE", "Library/Caches", true, true},
    {"TEMPORARY", "tmp", false, false},
};

class MissingSandboxDirectory : public ::testing::Test {
 protected:
  /// A host on a fresh container, with the case's directory listed once.
  static void prepare(HandleHost& host, const DirectoryCase& c) {
    if (c.removeCachesFirst) {
      json removed =
          host.call("rmdir", {{"path", "Caches"}, {"directory", "LIBRARY"}, {"recursive", true}});
      ASSERT_TRUE(removed.value("success", false)) << removed.dump();
    }
    json listed = host.call("readdir", {{"path", ""}, {"directory", c.directory}});
    ASSERT_FALSE(listed.is_null());
    if (c.missingAtFirstList) {
      EXPECT_EQ(listed["error"].value("code", ""), fileCode(8)) << listed.dump();
    } else {
      EXPECT_TRUE(listed.value("success", false)) << listed.dump();
    }
  }
};

TEST_F(MissingSandboxDirectory, WriteFileWithRecursiveAfterAListing) {
  for (const auto& c : kDirectories) {
    for (const std::string path : {"first.txt", "a/b/first.txt"}) {
      SCOPED_TRACE(std::string(c.directory) + " " + path);
      TempContainer container;
      HandleHost host(container);
      prepare(host, c);
      json written = host.call("writeFile", {{"path", path},
                                             {"directory", c.directory},
                                             {"data", "first"},
                                             {"encoding", "utf8"},
                                             {"recursive", true}});
      ASSERT_TRUE(written.value("success", false)) << written.dump();
      EXPECT_EQ(container.readFile(std::string(c.folder) + "/" + path), "first");
    }
  }
}

TEST_F(MissingSandboxDirectory, OpenForWritingWithRecursiveAfterAListing) {
  for (const auto& c : kDirectories) {
    SCOPED_TRACE(c.directory);
    TempContainer container;
    HandleHost host(container);
    prepare(host, c);
    json opened = host.call(
        "open",
        {{"path", "first.txt"}, {"directory", c.directory}, {"mode", "w"}, {"recursive", true}});
    const std::string handle = handleOf(opened);
    ASSERT_FALSE(handle.empty()) << opened.dump();
    json written =
        host.call("write", {{"handle", handle}, {"data", "first"}, {"encoding", "utf8"}});
    EXPECT_TRUE(written.value("success", false)) << written.dump();
    EXPECT_TRUE(host.call("close", {{"handle", handle}}).value("success", false));
    EXPECT_EQ(container.readFile(std::string(c.folder) + "/first.txt"), "first");
  }
}

}  // namespace
}  // namespace mev::testing
