// The real mev-app running downloads and an upload: what reaches standard error at each log
// level (by flag and by MEV_LOG_LEVEL), and the mode of downloaded files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "MevAppProcess.h"
#include "TempContainer.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {
namespace {

using json = nlohmann::json;
using Response = HttpTestServer::Response;

/// Sets an environment variable (or clears it) for the hosts started meanwhile; each test runs
/// in a process of its own.
class ScopedVariable {
 public:
  // Without a value the variable is cleared, so that one set in the shell that runs the tests
  // can't change a case that relies on the default.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Clears the variable rather than bringing back an earlier value.
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
};

/// The umask of this process, inherited by the hosts started meanwhile.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one, so one call does both. The old one can't be
  // read without setting another.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

/// Sends one call and waits for its final message.
json call(MevAppProcess& app, const std::string& id, const std::string& plugin,
          const std::string& method, const json& options) {
  const json line{{"type", "call"},
                  {"callbackId", id},
                  {"pluginId", plugin},
                  {"methodName", method},
                  {"options", options}};
  EXPECT_TRUE(app.send(line.dump()));
  auto result = app.waitFor([&](const json& m) {
    // A result marked keepAlive is not the last for its call, so it is passed over.
    return m.value("type", "") == "result" && m.value("callbackId", "") == id &&
           !m.value("keepAlive", false);
  });
  EXPECT_TRUE(result) << "no result for " << id << "; stderr: " << app.stderrText();
  return result.value_or(json::object());
}

// The line break at the very end adds no empty line, and an empty text gives no lines. An empty
// line in between is kept and would fail the format check.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.contains(part); });
}

std::string fileURL(const std::string& path) {
  return platform::URL::fileURL(path).absoluteString();
}

/// A legacy download that succeeds, one that gets 404, one that finds no server, a FileTransfer
/// download and an upload, each settled; the host then ends. Gives its standard error.
std::string runTransfers(const TempContainer& container, HttpTestServer& server,
                         std::vector<std::string> extraArguments) {
  std::vector<std::string> arguments{"--stdio", "--container", container.path()};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  MevAppProcess app(arguments, container.path());
  // The host's first message is awaited before any call is sent.
  EXPECT_TRUE(app.nextMessage()) << app.stderrText();
  // This plug-in takes a bare relative path, and the file lands in the container's Documents
  // directory. FileTransfer below is given a full file URL.
  auto legacy = call(app, "1", "Filesystem", "downloadFile",
                     {{"url", server.url("/f.txt")}, {"path", "legacy.txt"}});
  EXPECT_EQ(legacy.value("success", false), true) << legacy.dump();
  auto missing = call(app, "2", "Filesystem", "downloadFile",
                      {{"url", server.url("/missing")}, {"path", "missing.txt"}});
  // The default is the opposite of the expected value, so an answer without the member fails too.
  EXPECT_EQ(missing.value("success", true), false) << missing.dump();
  // Nothing listens on this port, so the error comes from the connection and not from an HTTP
  // status. The missing file above covers the other kind of failure.
  auto refused = call(app, "5", "Filesystem", "downloadFile",
                      {{"url", "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort())},
                       {"path", "refused.txt"}});
  EXPECT_EQ(refused.value("success", true), false) << refused.dump();
  // Has to succeed before the upload below, which sends the file written here.
  auto transfer =
      call(app, "3", "FileTransfer", "downloadFile",
           {{"url", server.url("/f.txt")}, {"path", fileURL(container.at("Documents/t.txt"))}});
  EXPECT_EQ(transfer.value("success", false), true) << transfer.dump();
  auto upload =
      call(app, "4", "FileTransfer", "uploadFile",
           {{"url", server.url("/up")}, {"path", fileURL(container.at("Documents/t.txt"))}});
  EXPECT_EQ(upload.value("success", false), true) << upload.dump();
  app.closeStdin();
  // Standard error is read only after the exit, so no line can still be on its way.
  EXPECT_EQ(app.waitForExit(), 0);
  return app.stderrText();
}

// Each case runs the same five transfers, so only the level differs between them, and a line
// expected at one level is expected to be absent at the others.
TEST(MevAppDownloadTest, LogLevelChoosesWhatReachesStandardErrorOneLinePerEvent) {
  HttpTestServer server;
  server.route("/f.txt", Response::text(200, "body"));
  server.route("/up", Response::text(200, "stored"));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> variable;  // MEV_LOG_LEVEL
    bool outcomes;                        // a download's success and failure (info)
    bool steps;                           // the steps of a download (debug)
  } cases[] = {
      {"default is warn: nothing", {}, std::nullopt, false, false},
      {"error", {"--log-level", "error"}, std::nullopt, false, false},
      {"info", {"--log-level", "info"}, std::nullopt, true, false},
      {"debug", {"--log-level", "debug"}, std::nullopt, true, true},
      {"from the environment", {}, "debug", true, true},
      {"the flag wins", {"--log-level", "warn"}, "debug", false, false},
  };
  const std::regex format("mev-app: (error|warn|info|debug): .+");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempContainer container;
    // Set before the host starts, since a process gets its environment at its start, and cleared
    // at the end of each round.
    ScopedVariable variable("MEV_LOG_LEVEL", c.variable);
    std::string err = runTransfers(container, server, c.arguments);
    auto lines = linesOf(err);
    // Failed downloads are logged as info, so even the error and warn levels stay silent here.
    if (!c.outcomes && !c.steps) {
      EXPECT_EQ(err, "");
    }
    for (const std::string& line : lines) {
      // The whole line has to match, so a message broken over two lines would fail at its second
      // one.
      EXPECT_TRUE(std::regex_match(line, format)) << line;
    }
    // Compared with the flag and not just expected true, so the line must be absent where outcomes
    // are off.
    EXPECT_EQ(contains(lines, "info: Downloaded file successfully! " +
                                  fileURL(container.at("Documents/legacy.txt"))),
              c.outcomes)
        << err;
    EXPECT_EQ(contains(lines, "info: Error downloading file: " + server.url("/missing")),
              c.outcomes)
        << err;
    // This is the refused connection. Only the start of the line is compared, up to the error's
    // domain.
    EXPECT_EQ(contains(lines, "info: Error on download file nil nil <Error MEVURLErrorDomain"),
              c.outcomes)
        << err;
    EXPECT_EQ(contains(lines, "debug: Attempting to write to file destination: "), c.steps) << err;
  }
}

TEST(MevAppDownloadTest, DownloadedFilesGetTheModeOfWrittenFiles) {
  HttpTestServer server;
  server.route("/f.txt", Response::text(200, "body"));
  server.route("/up", Response::text(200, "stored"));
  // Two masks, because a mode fixed at 0644 would pass with the first and fail with the second.
  for (mode_t mask : {022, 002}) {
    // The trace shows the mask in decimal: 022 appears as 18.
    SCOPED_TRACE(mask);
    TempContainer container;
    // The host inherits the mask when it is started, so this has to come before the transfers.
    ScopedUmask umask(mask);
    runTransfers(container, server, {});
    // Written files start from 0666 and lose the bits of the mask: 022 leaves 0644 and 002 leaves
    // 0664.
    const mode_t expected = 0666 & ~mask;
    // One file from each of the two plug-ins that download.
    for (const char* file : {"Documents/legacy.txt", "Documents/t.txt"}) {
      SCOPED_TRACE(file);
      struct stat st {};
      ASSERT_EQ(::stat(container.at(file).c_str(), &st), 0);
      // The mask 07777 drops the file type from st_mode, so a regular file's 0100644 is compared
      // as 0644.
      EXPECT_EQ(st.st_mode & 07777, expected);
    }
  }
}

}  // namespace
}  // namespace mev::testing
