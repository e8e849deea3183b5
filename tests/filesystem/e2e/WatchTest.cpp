// "watch" and "unwatch" through the real mev-app --stdio: the changes a page is told of.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EventHost.h"
#include "HandleHost.h"
#include "TempContainer.h"

namespace mev::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One entry of an event's "changes" list. waitForChange fills it by position, so the order of the
// fields matters; `from` stays empty when the entry carries none.
struct Change {
  std::string kind;
  std::string path;
  bool isDirectory = false;
  std::string from;
};

// Runs the host over a fresh container, changes files directly on disk and compares what the host
// reports. Events are gathered per watch id in `seen`, so a test with two watches can wait for
// them one after the other.
class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(documents("w"));
    fs::create_directories(container.at("outside"));
  }
  std::string documents(const std::string& relative) const {
    return container.at("Documents/" + relative);
  }
  // Appends, and creates the file when it is missing: the same helper causes "created" on a new
  // name and "modified" on an existing one. The stream is a temporary, so the file is closed again
  // when the statement ends.
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  }

  // A refused watch is recorded as a test failure and gives an empty id. Tests that expect a
  // refusal therefore use host.call directly.
  std::string watch(const std::string& path, bool recursive = false) {
    json result =
        host.call("watch", {{"path", path}, {"directory", "DOCUMENTS"}, {"recursive", recursive}});
    EXPECT_TRUE(result.value("success", false)) << result.dump();
    return result.value("data", json::object()).value("watchId", "");
  }

  /// Gathers the changes of every watch until one of `kind` at `path` has come to `watchId` (or
  /// had come already); false when none came in time.
  bool waitForChange(const std::string& watchId, const std::string& kind, const std::string& path) {
    auto found = [&] {
      for (const Change& change : seen[watchId]) {
        if (change.kind == kind && change.path == path) return true;
      }
      return false;
    };
    // The change may have been taken in by an earlier wait for another watch, and waiting for it
    // again would then run into the timeout.
    if (found()) return true;
    json event = host.nextEvent("fileChange", [&](const json& data) {
      // An event without a list of changes adds nothing, and the wait goes on.
      if (!data.contains("changes")) return false;
      for (const json& change : data["changes"]) {
        // Filed under the event's own watch id, not the awaited one, so nothing is lost for a
        // later wait. Only `from` may be absent from an entry.
        seen[data.value("watchId", "")].push_back(
            {change["kind"], change["path"], change["isDirectory"], change.value("from", "")});
      }
      // Looked at after the whole batch is stored, so last() gives the awaited change only if
      // nothing followed it in the batch.
      return found();
    });
    return !event.is_null();
  }
  /// The last change a watch has seen.
  const Change& last(const std::string& watchId) { return seen[watchId].back(); }
  // Counts what has been gathered so far and does not wait. Wait for a later marker change first,
  // or the number may be too small.
  std::size_t count(const std::string& watchId, const std::string& kind, const std::string& path) {
    std::size_t n = 0;
    for (const Change& change : seen[watchId]) n += change.kind == kind && change.path == path;
    return n;
  }
  // Matches the old name of a rename too, so a false result means the path turned up on neither
  // side.
  bool seenPath(const std::string& watchId, const std::string& path) {
    for (const Change& change : seen[watchId]) {
      if (change.path == path || change.from == path) return true;
    }
    return false;
  }

  // Declared before the host, which is built from it and has to be gone before the container is.
  TempContainer container;
  EventHost host{container};
  std::map<std::string, std::vector<Change>> seen;  // watch id => its changes so far
};

TEST_F(Watch, EachKindOfChangeWithPathsRelativeToTheWatchedDirectory) {
  // Written before the watch starts, so that the append further down is a change to a known file
  // and not a creation.
  write(documents("w/m.txt"), "old");
  const std::string id = watch("w");

  write(documents("w/c.txt"), "new");
  ASSERT_TRUE(waitForChange(id, "created", "c.txt"));
  write(documents("w/m.txt"), " and more");
  ASSERT_TRUE(waitForChange(id, "modified", "m.txt"));
  // Both names lie in the watched directory, so one "renamed" entry is expected, with the new name
  // as its path and the old one in `from`.
  fs::rename(documents("w/c.txt"), documents("w/r.txt"));
  ASSERT_TRUE(waitForChange(id, "renamed", "r.txt"));
  EXPECT_EQ(last(id).from, "c.txt");
  fs::remove(documents("w/r.txt"));
  ASSERT_TRUE(waitForChange(id, "deleted", "r.txt"));
  fs::create_directory(documents("w/d"));
  ASSERT_TRUE(waitForChange(id, "created", "d"));
  EXPECT_TRUE(last(id).isDirectory);
  EXPECT_FALSE(seenPath(id, "d/")) << "paths carry no trailing slash";
}

TEST_F(Watch, AnItemMovedOutIsDeletedAndOneMovedInIsCreated) {
  write(documents("w/leaving.txt"), "x");
  write(container.at("outside/arriving.txt"), "y");
  const std::string id = watch("w");

  // Only the old name lies in the watched directory. There is no new name to give, so the move is
  // expected as a deletion.
  fs::rename(documents("w/leaving.txt"), container.at("outside/leaving.txt"));
  ASSERT_TRUE(waitForChange(id, "deleted", "leaving.txt"));
  fs::rename(container.at("outside/arriving.txt"), documents("w/arriving.txt"));
  ASSERT_TRUE(waitForChange(id, "created", "arriving.txt"));
  // The marker of a wrong pairing would be a rename entry for the file that came from outside.
  EXPECT_EQ(count(id, "renamed", "arriving.txt"), 0u);
}

TEST_F(Watch, RecursiveWatchesFollowNewAndRenamedSubdirectoriesButNeverALink) {
  fs::create_directories(container.at("outside/target"));
  // Two watches on the same directory, so that one series of changes shows the difference between
  // them.
  const std::string deep = watch("w", true);
  const std::string flat = watch("w", false);

  fs::create_directory(documents("w/sub"));
  // Waiting here means the host has reported the directory before a file is written into it.
  ASSERT_TRUE(waitForChange(deep, "created", "sub"));
  write(documents("w/sub/a.txt"), "a");
  ASSERT_TRUE(waitForChange(deep, "created", "sub/a.txt"));
  // Later paths have to start with the new name: a host that kept the old one would report
  // sub/b.txt instead of moved/b.txt.
  fs::rename(documents("w/sub"), documents("w/moved"));
  ASSERT_TRUE(waitForChange(deep, "renamed", "moved"));
  write(documents("w/moved/b.txt"), "b");
  ASSERT_TRUE(waitForChange(deep, "created", "moved/b.txt"));

  // A link to a directory outside: what happens behind it is not the tree's.
  fs::create_directory_symlink(container.at("outside/target"), documents("w/link"));
  ASSERT_TRUE(waitForChange(deep, "created", "link"));
  write(container.at("outside/target/behind.txt"), "z");
  write(container.at("outside/beside.txt"), "z");
  // Written after the two outside files. Its event ends the wait, and the checks below then look
  // at what had come by that time.
  write(documents("w/marker.txt"), "m");
  ASSERT_TRUE(waitForChange(deep, "created", "marker.txt"));
  // A followed link could show up under the link's path or as a bare name, so both spellings are
  // checked.
  EXPECT_FALSE(seenPath(deep, "link/behind.txt"));
  EXPECT_FALSE(seenPath(deep, "behind.txt"));
  EXPECT_FALSE(seenPath(deep, "beside.txt"));

  // The flat watch saw the directories come and go, never what is inside them.
  ASSERT_TRUE(waitForChange(flat, "created", "marker.txt"));
  EXPECT_TRUE(seenPath(flat, "moved"));
  EXPECT_FALSE(seenPath(flat, "sub/a.txt"));
  EXPECT_FALSE(seenPath(flat, "moved/b.txt"));
}

TEST_F(Watch, ABurstOfWritesIsAHandfulOfModifiedEntries) {
  write(documents("w/burst.txt"), "");
  const std::string id = watch("w");
  // One descriptor stays open for all 10000 one-byte writes, at offsets 0 to 9999, so the burst
  // holds no opening or closing between writes.
  int fd = ::open(documents("w/burst.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(::pwrite(fd, "x", 1, i), 1);
  ::close(fd);
  write(documents("w/marker.txt"), "m");
  ASSERT_TRUE(waitForChange(id, "created", "marker.txt"));
  // At least one entry, or the change would be lost; at most 10 for 10000 writes, so they must be
  // merged.
  EXPECT_GE(count(id, "modified", "burst.txt"), 1u);
  EXPECT_LE(count(id, "modified", "burst.txt"), 10u);
}

TEST_F(Watch, ARemovedDirectoryEndsItsWatchWithALastEvent) {
  const std::string id = watch("w", true);
  fs::create_directory(documents("w/sub"));
  ASSERT_TRUE(waitForChange(id, "created", "sub"));
  // Removes sub first and then w itself. Deletions reported on the way do not match the condition
  // below and are passed over.
  fs::remove_all(documents("w"));
  json ended = host.nextEvent("fileChange", [&](const json& data) {
    return data.value("watchId", "") == id && data.value("ended", false);
  });
  ASSERT_FALSE(ended.is_null());
  // The host has dropped the ended watch by itself, so its id is now answered like one that never
  // existed.
  json unwatched = host.call("unwatch", {{"watchId", id}});
  EXPECT_EQ(codeOf(unwatched), fileCode(16));
  EXPECT_EQ(messageOf(unwatched), "Unknown watch.") << unwatched.dump();
}

TEST_F(Watch, UnwatchEndsTheWatchAndRefusesWhatThisWindowDoesNotHold) {
  const std::string id = watch("w");
  EXPECT_TRUE(host.call("unwatch", {{"watchId", id}}).value("success", false));
  // An id already given back and one never handed out must get the same code.
  for (const std::string& unknown : {id, std::string("no-such-watch")}) {
    SCOPED_TRACE(unknown);
    json result = host.call("unwatch", {{"watchId", unknown}});
    EXPECT_EQ(codeOf(result), fileCode(16));
  }
  // Leaving the id out is a different error from giving an unknown one: code 5, not 16.
  json missing = host.call("unwatch", json::object());
  EXPECT_EQ(codeOf(missing), fileCode(5));
  // Gone quiet: a later change reaches only a watch still there.
  const std::string other = watch("w");
  write(documents("w/after.txt"), "a");
  ASSERT_TRUE(waitForChange(other, "created", "after.txt"));
}

TEST_F(Watch, AWindowHoldsAtMost64Watches) {
  // All 64 are on the same directory, so watches of one path count separately towards the limit.
  for (int i = 0; i < 64; ++i) ASSERT_FALSE(watch("w").empty()) << i;
  json refused = host.call("watch", {{"path", "w"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(codeOf(refused), fileCode(17));
  EXPECT_EQ(messageOf(refused), "Too many watches.");
}

TEST_F(Watch, AMissingDirectoryIsNotFoundAndAFileCannotBeWatched) {
  write(documents("file.txt"), "f");
  json missing = host.call("watch", {{"path", "nope"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(codeOf(missing), fileCode(8)) << missing.dump();
  json file = host.call("watch", {{"path", "file.txt"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(codeOf(file), fileCode(13)) << file.dump();
  // SetUp has made this directory, so the refusal comes from leaving Documents and not from a
  // missing path: code 6, not 8.
  json escaping = host.call("watch", {{"path", "../outside"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(codeOf(escaping), fileCode(6)) << escaping.dump();
}

// Lost changes: a batch that holds more than the host's limit (here 8) becomes one rescan, as a
// kernel queue overflow does.
TEST(WatchRescan, MoreChangesThanABatchHoldsAskThePageToListAgain) {
  TempContainer container;
  fs::create_directories(container.at("Documents/w"));
  ::setenv("MEV_WATCH_BATCH_LIMIT", "8", 1);
  // Made while the variable is set, so the limit holds for this host, and cleared straight after
  // so that later hosts keep their own.
  EventHost host(container);
  ::unsetenv("MEV_WATCH_BATCH_LIMIT");
  json watched = host.call("watch", {{"path", "w"}, {"directory", "DOCUMENTS"}});
  const std::string id = watched["data"]["watchId"];
  // 64 new files are eight times the limit of 8, and each one is at least one change.
  for (int i = 0; i < 64; ++i) {
    std::ofstream(container.at("Documents/w/f" + std::to_string(i) + ".txt")) << i;
  }
  json rescan = host.nextEvent("fileChange", [&](const json& data) {
    return data.value("watchId", "") == id && data.value("rescan", false);
  });
  ASSERT_FALSE(rescan.is_null());
  EXPECT_FALSE(rescan.contains("changes"));
}

}  // namespace
}  // namespace mev::testing
