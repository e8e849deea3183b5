// File handles over the browser transport: each page is a window of its own, whose handles no
// other page can reach, and which are closed when the page goes.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "MevAppProcess.h"
#include "ServeHost.h"
#include "ServePage.h"
#include "TempContainer.h"

namespace mev {
namespace {

using nlohmann::json;

using testing::ServeHost;

/// One page's WebSocket, making one "Filesystem" call at a time.
class HandlesPage {
 public:
  explicit HandlesPage(const ServeHost& host) : page_(host) { page_.next(); }  // the ready line

  json call(const std::string& method, json options) {
    return page_.call(std::to_string(++calls_), "Filesystem", method, std::move(options));
  }
  void close() { page_.close(); }

 private:
  testing::ServePage page_;
  int calls_ = 0;
};

/// Whether the process holds a descriptor on `path`.
bool holdsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
  }
  return false;
}

TEST(ServeFileHandles, EachPageHasItsOwnHandlesClosedWhenThePageGoes) {
  testing::TempContainer container;
  ServeHost host(container);
  HandlesPage first(host);
  HandlesPage second(host);

  json opened = first.call("open", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"mode", "w"}});
  ASSERT_EQ(opened["success"], true) << opened.dump();
  const std::string handle = opened["data"]["handle"];
  EXPECT_EQ(
      first.call("write",
                 {{"handle", handle}, {"data", "from the first"}, {"encoding", "utf8"}})["success"],
      true);

  // The other page cannot reach it, whatever it tries.
  for (const char* method : {"read", "write", "seek", "truncate", "close"}) {
    SCOPED_TRACE(method);
    json refused = second.call(
        method,
        {{"handle", handle}, {"length", 1}, {"data", "eA=="}, {"position", 0}, {"size", 0}});
    EXPECT_EQ(refused["error"]["code"], "ZT-PLUG-FILE-0014") << refused.dump();
  }
  json own = second.call("open", {{"path", "b.txt"}, {"directory", "DOCUMENTS"}, {"mode", "w"}});
  ASSERT_EQ(own["success"], true) << own.dump();
  EXPECT_NE(own["data"]["handle"], handle);
  EXPECT_EQ(second.call("write", {{"handle", own["data"]["handle"]},
                                  {"data", "from the second"},
                                  {"encoding", "utf8"}})["success"],
            true);
  EXPECT_EQ(container.readFile("Documents/a.txt"), "from the first");

  // The first page leaves without closing its handle: its window's end closes it. The second
  // page's calls pace the wait, bounded by a deadline.
  const std::string aPath = container.at("Documents/a.txt");
  ASSERT_TRUE(holdsOpen(host.process().pid(), aPath));
  first.close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (holdsOpen(host.process().pid(), aPath) && std::chrono::steady_clock::now() < deadline) {
    second.call("stat", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  }
  EXPECT_FALSE(holdsOpen(host.process().pid(), aPath));
  EXPECT_TRUE(holdsOpen(host.process().pid(), container.at("Documents/b.txt")));

  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
  EXPECT_EQ(container.readFile("Documents/b.txt"), "from the second");
}

}  // namespace
}  // namespace mev
