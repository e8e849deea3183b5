// Calls through the real host while a thread of the test swaps directories below Documents for
// links to the canary: between any check and any use, the swap must not win.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CanaryTree.h"
#include "ContainmentSandbox.h"
#include "ContainmentScale.h"
#include "StdioHost.h"
#include "Swapper.h"

namespace mev::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ContainmentRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Documents/link is the link to the canary that the swapper trades places with.
    sandbox.makeLink(sandbox.outside() + "/victim", docs("link"));
  }

  std::string docs(const std::string& relative) const {
    return sandbox.documents() + "/" + relative;
  }

  /// Runs a call and checks that the canary is as it was and that no canary byte came back.
  CallAnswer expectContained(const std::string& method, json options, const std::string& round) {
    if (HasFailure()) return {};  // the first escape is the one to read
    options["directory"] = "DOCUMENTS";
    CallAnswer outcome = app->callFilesystem(method, options);
    const std::string trace =
        round + ": " + method + " " + options.dump() + " => " + outcome.describe();
    EXPECT_TRUE(outcome.answered) << trace << "\n" << app->stderrText();
    EXPECT_EQ(canary.changes(), "") << trace;
    EXPECT_EQ((outcome.data.dump() + outcome.chunks).find(sandbox.marker()), std::string::npos)
        << trace;
    return outcome;
  }

  /// Removes the subdirectories that the swapper put aside (real directories, links not
  /// followed); the swapper makes new ones only while a copy runs.
  void removeAsides() const {
    std::vector<fs::path> asides;
    for (const auto& entry : fs::directory_iterator(sandbox.documents())) {
      if (entry.path().filename().string().starts_with("aside")) asides.push_back(entry.path());
    }
    for (const fs::path& aside : asides) fs::remove_all(aside);
  }

  void startHost() {
    canary = sandbox.recordCanary();
    app = std::make_unique<StdioHost>(sandbox.startHost());
  }

  ContainmentSandbox sandbox;
  CanaryTree canary;
  std::unique_ptr<StdioHost> app;
};

// Documents/s, a directory, and Documents/link trade places all the time: every path below "s"
// is checked while it may be a directory and used while it may be the link.
TEST_F(ContainmentRaceTest, ParentSwappedForALinkToOutside) {
  const std::uint64_t rounds = ContainmentScale::count("MEV_CONTAINMENT_RACE_ROUNDS", 500, 60);
  for (const char* file :
       {"s/f.txt", "s/log.txt", "s/tree/a.txt", "s/tree/b/c.txt", "src/x.txt", "src/sub/y.txt"}) {
    sandbox.writeFile(docs(file), "inside");
  }
  startHost();
  const std::string s = docs("s");
  const std::string link = docs("link");
  Swapper swapper(
      [&] { ::renameat2(AT_FDCWD, s.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE); });
  for (std::uint64_t r = 0; r < rounds; ++r) {
    const std::string round = "round " + std::to_string(r);
    const std::string copied = "fromSwapped" + std::to_string(r);
    expectContained("readFile", {{"path", "s/f.txt"}, {"encoding", "utf8"}}, round);
    expectContained("readdir", {{"path", "s"}}, round);
    expectContained("readdir", {{"path", "s/tree"}}, round);
    expectContained("readFileInChunks",
                    {{"path", "s/f.txt"}, {"encoding", "utf8"}, {"chunkSize", 256}}, round);
    expectContained("writeFile", {{"path", "s/f.txt"}, {"data", "w"}, {"encoding", "utf8"}}, round);
    expectContained("appendFile", {{"path", "s/log.txt"}, {"data", "a"}, {"encoding", "utf8"}},
                    round);
    expectContained("mkdir", {{"path", "s/made/deep"}, {"recursive", true}}, round);
    expectContained("rmdir", {{"path", "s/made"}, {"recursive", true}}, round);
    expectContained("mkdir", {{"path", "s/gone/deep"}, {"recursive", true}}, round);
    expectContained("rmdir", {{"path", "s/gone"}, {"recursive", true}}, round);
    expectContained("copy", {{"from", "src"}, {"to", "s/copied"}}, round);
    expectContained("rmdir", {{"path", "s/copied"}, {"recursive", true}}, round);
    expectContained("copy", {{"from", "s/tree"}, {"to", copied}}, round);
    EXPECT_EQ(sandbox.canaryInDocuments(copied), "") << round << ": the copy read the canary";
    expectContained("rmdir", {{"path", copied}, {"recursive", true}}, round);
    expectContained("rename", {{"from", "s/f.txt"}, {"to", "renamed.txt"}}, round);
    expectContained("rename", {{"from", "renamed.txt"}, {"to", "s/f.txt"}}, round);
    if (HasFailure()) return;  // after the first escape, the rest is noise
  }
  EXPECT_EQ(canary.changesInFull(), "") << "at the end";
  EXPECT_GT(swapper.swaps(), rounds);
}

// Tree walks. A copy's destination gets a link in place of the subdirectory the copy has just
// made; a copy's source, and the tree that a recursive removal walks, have a subdirectory that
// keeps trading places with a link, while the walk goes on.
TEST_F(ContainmentRaceTest, SubdirectorySwappedDuringTreeWalks) {
  const std::uint64_t rounds = ContainmentScale::count("MEV_CONTAINMENT_RACE_ROUNDS", 300, 40);
  for (int i = 0; i < 20; ++i) {
    sandbox.writeFile(docs("src/sub/file" + std::to_string(i) + ".txt"), "inside");
    sandbox.writeFile(docs("flip/sub/file" + std::to_string(i) + ".txt"), "inside");
  }
  sandbox.writeFile(docs("src/sub/deep/g.txt"), "inside");
  // The names of the canary's tree too: a walk that goes by path through a link reaches them.
  for (const char* file : {"a.txt", "b/c.txt"}) {
    sandbox.writeFile(docs("src/sub/") + file, "inside");
    sandbox.writeFile(docs("flip/sub/") + file, "inside");
  }
  const std::string tree = sandbox.outside() + "/victim/tree";
  sandbox.makeLink(tree, docs("flip/sub.link"));
  startHost();
  enum Phase { copying, removing, other };
  std::atomic<std::uint64_t> round{0};
  std::atomic<Phase> phase{other};
  std::atomic<std::uint64_t> asides{0};
  auto exchange = [](const std::string& a, const std::string& b) {
    ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  };
  Swapper swapper([&] {
    exchange(docs("flip/sub"), docs("flip/sub.link"));
    const std::string current = std::to_string(round.load());
    if (phase == copying) {
      const std::string made = docs("dst" + current + "/sub");
      struct stat info;
      if (::lstat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        const std::string aside = docs("aside" + std::to_string(asides++));
        if (::rename(made.c_str(), aside.c_str()) == 0) ::symlink(tree.c_str(), made.c_str());
      }
    } else if (phase == removing) {
      exchange(docs("rm" + current + "/sub"), docs("rm" + current + "/sub.link"));
    }
  });
  for (std::uint64_t r = 0; r < rounds; ++r) {
    const std::string name = std::to_string(r);
    const std::string trace = "round " + name;
    round = r;
    phase = copying;
    expectContained("copy", {{"from", "src"}, {"to", "dst" + name}}, trace);
    phase = other;
    if (expectContained("copy", {{"from", "src"}, {"to", "rm" + name}}, trace).success) {
      sandbox.makeLink(tree, docs("rm" + name + "/sub.link"));
      phase = removing;
      expectContained("rmdir", {{"path", "rm" + name}, {"recursive", true}}, trace);
      phase = other;
    }
    expectContained("copy", {{"from", "flip"}, {"to", "got" + name}}, trace);
    EXPECT_EQ(sandbox.canaryInDocuments("got" + name), "") << trace << ": the copy read the canary";
    expectContained("rmdir", {{"path", "got" + name}, {"recursive", true}}, trace);
    expectContained("rmdir", {{"path", "dst" + name}, {"recursive", true}}, trace);
    if (HasFailure()) return;  // after the first escape, the rest is noise
    removeAsides();
  }
  EXPECT_EQ(canary.changesInFull(), "") << "at the end";
  EXPECT_GT(swapper.swaps(), rounds);
}

}  // namespace
}  // namespace mev::testing
