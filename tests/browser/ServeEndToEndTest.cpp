// The real mev-app --serve: each WebSocket is a scene with its own plug-ins and messages, pages
// come and go while the host runs, and SIGTERM ends it cleanly.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "HttpTestServer.h"
#include "LargeResultFile.h"
#include "MevAppProcess.h"
#include "SanitizedBuild.h"
#include "ServeHost.h"
#include "ServePage.h"
#include "TempContainer.h"

namespace mev {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

using testing::ServeHost;
using Page = testing::ServePage;

unsigned get(const ServeHost& host, const std::string& target, std::string* body = nullptr) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), host.port()});
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host.hostHeader());
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  if (body) *body = res.body();
  return res.result_int();
}

TEST(ServeEndToEnd, EachPageIsASceneOfItsOwnAndSigtermEndsTheHost) {
  testing::TempContainer container;
  ServeHost host(container);
  ASSERT_TRUE(host.address().starts_with("http://127.0.0.1:")) << host.process().stderrText();

  Page first(host);
  json ready = first.next();
  EXPECT_EQ(ready["type"], "ready");
  EXPECT_EQ(ready["container"], container.path());

  Page second(host);
  EXPECT_EQ(second.next()["type"], "ready");

  json written = second.call(
      "1", "Filesystem", "writeFile",
      {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"data", "hi"}, {"encoding", "utf8"}});
  EXPECT_EQ(written["callbackId"], "1");
  EXPECT_EQ(written["success"], true) << written.dump();
  EXPECT_EQ(container.readFile("Documents/a.txt"), "hi");

  // The same callbackId on another page is another call; each answer stays on its page.
  json read = first.call("1", "Filesystem", "readFile",
                         {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}});
  EXPECT_EQ(read["data"], json({{"data", "hi"}})) << read.dump();

  // A page that leaves takes its scene along; the others go on, and new ones come.
  first.close();
  json stat =
      second.call("2", "Filesystem", "stat", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(stat["data"]["size"], 2);
  Page third(host);
  EXPECT_EQ(third.next()["type"], "ready");
  json missing =
      third.call("x", "Filesystem", "stat", {{"path", "none"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(missing["error"]["code"], "ZT-PLUG-FILE-0008");

  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
}

// A page that goes takes its transfers under control along (ids, or any control option): they are
// cancelled. A plain call of before still finishes for nobody (the demo's tests), and the end of
// standard input cancels nothing (the FileTransfer end-to-end tests).
TEST(ServeEndToEnd, APageThatClosesCancelsItsTransfers) {
  testing::TempContainer container;
  testing::HttpTestServer server;
  server.route("/silent", testing::HttpTestServer::Response::silence());
  ServeHost host(container);
  Page page(host);
  ASSERT_EQ(page.next()["type"], "ready");
  const std::string target = "file://" + container.at("Documents/f.bin");
  page.write(json{{"type", "call"},
                  {"callbackId", "1"},
                  {"pluginId", "FileTransfer"},
                  {"methodName", "downloadFile"},
                  {"options", {{"url", server.url("/silent")}, {"path", target}, {"resume", true}}}}
                 .dump());
  page.write(json{{"type", "call"},
                  {"callbackId", "2"},
                  {"pluginId", "FileTransfer"},
                  {"methodName", "downloadFile"},
                  {"options", {{"url", server.url("/silent")}, {"path", target}, {"id", "a"}}}}
                 .dump());
  ASSERT_TRUE(server.waitForRequests(2));
  page.close();
  // Without the cancel, each would wait for its 60 s idle timeout.
  EXPECT_TRUE(server.waitForSilencesEnded(2));
  EXPECT_FALSE(container.exists("Documents/f.bin"));
  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
}

// The Filesystem plug-in's "downloadFile" ends with its page, and with the host: each request is
// cut (without it, each would wait for its 600 s timeout), the destination keeps what it held and
// no body is left in tmp/; the other page's download runs on until the host's end.
TEST(ServeEndToEnd, ALegacyDownloadIsCutWithItsPageAndWithTheHost) {
  testing::TempContainer container;
  testing::HttpTestServer server;
  server.route("/silent", testing::HttpTestServer::Response::silence());
  container.writeFile("Documents/a.txt", "kept");
  container.writeFile("Documents/b.txt", "kept too");
  ServeHost host(container);
  Page closing(host);
  Page staying(host);
  ASSERT_EQ(closing.next()["type"], "ready");
  ASSERT_EQ(staying.next()["type"], "ready");
  auto download = [&](Page& page, const std::string& path) {
    page.write(json{{"type", "call"},
                    {"callbackId", "1"},
                    {"pluginId", "Filesystem"},
                    {"methodName", "downloadFile"},
                    {"options", {{"url", server.url("/silent")}, {"path", path}}}}
                   .dump());
  };
  download(closing, "a.txt");
  download(staying, "b.txt");
  ASSERT_TRUE(server.waitForRequests(2));

  closing.close();
  EXPECT_TRUE(server.waitForSilencesEnded(1));
  // The staying page is still served, its download still waiting.
  json stat =
      staying.call("2", "Filesystem", "stat", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(stat["data"]["size"], 4) << stat.dump();
  EXPECT_FALSE(server.waitForSilencesEnded(2, std::chrono::milliseconds(0)));

  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
  EXPECT_TRUE(server.waitForSilencesEnded(2));
  EXPECT_EQ(container.readFile("Documents/a.txt"), "kept");
  EXPECT_EQ(container.readFile("Documents/b.txt"), "kept too");
  EXPECT_TRUE(std::filesystem::is_empty(container.at("tmp")));
}

// A page that sends calls and never reads their results: the host writes what fits in the page's
// queue (64 MiB), then stops reading that page, while other pages are served. Unbounded, the host
// would hold all 100 results (560 MB) and read every call (100 MiB).
TEST(ServeEndToEnd, APageThatNeverReadsHoldsTheHostToItsBoundAndOthersAreServed) {
  testing::TempContainer container;
  container.writeFile("Documents/big.bin", std::string(std::size_t{4} << 20, 'b'));
  ServeHost host(container);
  ASSERT_FALSE(host.address().empty()) << host.process().stderrText();

  Page flood(host);
  EXPECT_EQ(flood.next()["type"], "ready");
  const std::string call = json{{"type", "call"},
                                {"callbackId", "f"},
                                {"pluginId", "Filesystem"},
                                {"methodName", "readFile"},
                                {"options",
                                 {{"path", "big.bin"},
                                  {"directory", "DOCUMENTS"},
                                  {"padding", std::string(std::size_t{1} << 20, 'p')}}}}
                               .dump();
  constexpr int calls = 100;
  std::mutex mutex;
  std::condition_variable progressed;
  int written = 0;
  std::thread writer([&] {
    for (int i = 0; i < calls; ++i) {
      try {
        flood.write(call);
      } catch (const std::exception&) {
        return;  // dropped below
      }
      std::lock_guard lock(mutex);
      ++written;
      progressed.notify_all();
    }
  });
  {
    std::unique_lock lock(mutex);
    // A bound for a slow machine (a sanitizer build on two busy processors), not a figure.
    ASSERT_TRUE(
        progressed.wait_for(lock, std::chrono::seconds(120), [&] { return written >= 30; }));
  }

  Page other(host);
  EXPECT_EQ(other.next()["type"], "ready");
  json stat =
      other.call("s", "Filesystem", "stat", {{"path", "big.bin"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(stat["data"]["size"], 4 << 20) << stat.dump();
  // A sanitizer's own memory hides the figure.
  if (!testing::sanitizedBuild) {
    EXPECT_LT(host.process().peakResidentBytes(), std::uint64_t{320} << 20);
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_LT(written, calls) << "the host read every call of a page that does not read";
  }

  flood.drop();
  writer.join();
  Page third(host);
  EXPECT_EQ(third.next()["type"], "ready");
  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
}

TEST(ServeEndToEnd, ALargeResultIsOneFrameWhileAnotherPageIsAnswered) {
  // The sanitizers' shadow memory and checks make a smaller file the same test.
  const std::uint64_t size =
      testing::sanitizedBuild ? std::uint64_t{40} << 20 : std::uint64_t{600} << 20;
  testing::TempContainer container;
  testing::LargeResultFile file(container, "Documents/big.bin", size);
  container.writeFile("Documents/small.txt", "small");
  ServeHost host(container);
  ASSERT_FALSE(host.address().empty()) << host.process().stderrText();

  Page big(host);
  EXPECT_EQ(big.next()["type"], "ready");
  big.write(json{{"type", "call"},
                 {"callbackId", "big"},
                 {"pluginId", "Filesystem"},
                 {"methodName", "readFile"},
                 {"options", {{"path", "big.bin"}, {"directory", "DOCUMENTS"}}}}
                .dump());
  // The big result is on its way and held up: this page reads nothing yet. Its first bytes
  // are the header of one text frame (FIN, text) of the whole message's length.
  const std::string header = big.peek(10, std::chrono::seconds(60));
  ASSERT_EQ(header.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(header[0]), 0x81);
  EXPECT_EQ(static_cast<unsigned char>(header[1]), 127);
  std::uint64_t frameLength = 0;
  for (int i = 2; i < 10; ++i)
    frameLength = frameLength << 8 | static_cast<unsigned char>(header[i]);
  // The other page's calls are answered meanwhile.
  Page other(host);
  EXPECT_EQ(other.next()["type"], "ready");
  for (const char* id : {"1", "2", "3"}) {
    json read =
        other.call(id, "Filesystem", "readFile",
                   {{"path", "small.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}});
    EXPECT_EQ(read["callbackId"], id);
    EXPECT_EQ(read["data"], json({{"data", "small"}})) << read.dump();
  }

  const std::string message = big.nextText();
  const std::string head =
      R"({"type":"result","callbackId":"big","pluginId":"Filesystem","methodName":"readFile",)"
      R"("success":true,"keepAlive":false,"data":{"data":")";
  EXPECT_EQ(frameLength, message.size());
  file.expectBase64Message(message, head, R"("}})");
  // The page goes on after it.
  json small =
      big.call("s", "Filesystem", "stat", {{"path", "small.txt"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(small["data"]["size"], 5) << small.dump();
  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
}

TEST(ServeEndToEnd, ServesTheGivenWebAppAndTheBundledClient) {
  testing::TempContainer container;
  container.writeFile("site/index.html", "<p>own app</p>");
  ServeHost host(container, {"--www", container.at("site")});
  ASSERT_FALSE(host.address().empty()) << host.process().stderrText();
  std::string body;
  EXPECT_EQ(get(host, "/", &body), 200u);
  EXPECT_EQ(body, "<p>own app</p>");
  EXPECT_EQ(get(host, "/mev-client.js", &body), 200u);
  EXPECT_NE(body.find("export const Filesystem"), std::string::npos);
  EXPECT_EQ(get(host, "/../Documents"), 403u);
  ASSERT_EQ(kill(host.process().pid(), SIGINT), 0);
  EXPECT_EQ(host.process().waitForExit(), 0);
}

TEST(ServeEndToEnd, StartFailuresEndWithStatusOne) {
  testing::TempContainer container;
  ServeHost first(container);
  ASSERT_FALSE(first.address().empty());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"port taken", {"--port", std::to_string(first.port())}, "127.0.0.1"},
      // A missing --www is a usage error (status 2), found before the server starts.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--serve", "--container", container.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::MevAppProcess second(args, container.path());
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_NE(second.stderrText().find(c.message), std::string::npos) << second.stderrText();
  }
  kill(first.process().pid(), SIGTERM);
  EXPECT_EQ(first.process().waitForExit(), 0);
}

}  // namespace
}  // namespace mev
