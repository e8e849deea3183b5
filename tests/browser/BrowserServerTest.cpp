// The browser transport over real sockets on 127.0.0.1: files, refusals and WebSocket channels.

#include "mev/platform/bridge/serve/BrowserServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LargeAllocations.h"
#include "SanitizedBuild.h"
#include "TempContainer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mev::platform::bridge {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// The longest a check waits for the server's threads; waits end as soon as their condition holds.
constexpr auto waitLimit = 20s;

/// What the host side saw: every channel handed over, echoing what it receives.
struct Host {
  // Guards the fields below, which the server's threads fill, and also the fixture's log lines, so
  // one `waitFor` can watch either.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<MessageChannel>> channels;
  std::vector<std::string> received;
  // The rooms of the binary messages received, kept until a test lets them go.
  std::vector<std::shared_ptr<void>> binaryRooms;
  // `ended` counts channels whose input has ended, `closed` the calls of their close handlers. A
  // channel closed by the host adds to both.
  int ended = 0;
  int closed = 0;

  // Sets the handlers before `start`, so no message can arrive without them, and publishes the
  // channel last. The handlers keep a pointer to this Host, which therefore has to outlive the
  // server.
  BrowserServer::ChannelHandler handler() {
    return [this](std::shared_ptr<WebSocketChannel> channel) {
      channel->setCloseHandler([this] {
        std::lock_guard lock(mutex);
        ++closed;
        changed.notify_all();
      });
      channel->setOversizeHandler([this](std::uint64_t length, std::uint64_t limit) {
        std::lock_guard lock(mutex);
        received.push_back("dropped " + std::to_string(length) + " > " + std::to_string(limit));
        changed.notify_all();
      });
      channel->setBinaryHandler([this](std::string message, std::shared_ptr<void> room) {
        std::lock_guard lock(mutex);
        // Records just the size and the first eight bytes, enough to tell the tests' large
        // messages apart.
        received.push_back("binary " + std::to_string(message.size()) + " " + message.substr(0, 8));
        binaryRooms.push_back(std::move(room));
        changed.notify_all();
      });
      // A strong reference in the channel's own callback would let the channel keep itself alive.
      std::weak_ptr<MessageChannel> weak = channel;
      channel->start(
          [this, weak](std::string message) {
            // Echoes at most 64 characters, before the message is moved into the list below. A
            // test that has read the echo must still wait for the record.
            if (auto live = weak.lock()) live->send("echo:" + message.substr(0, 64));
            std::lock_guard lock(mutex);
            received.push_back(std::move(message));
            changed.notify_all();
          },
          [this] {
            std::lock_guard lock(mutex);
            ++ended;
            changed.notify_all();
          });
      {
        // Published only once it is started, so a test may close it at once and see its end.
        std::lock_guard lock(mutex);
        channels.push_back(channel);
      }
      changed.notify_all();
    };
  }

  // The predicate runs under the lock and may read the fields directly; the caller must not hold
  // the mutex already. Returns false when the time runs out.
  template <class Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, waitLimit, predicate);
  }
};

struct Answer {
  unsigned status = 0;
  std::string contentType;
  std::string body;
};

// Gives each test its own web app directory, host and running server, and talks to the server as a
// page would, with blocking client sockets from the same process.
class BrowserServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    container.writeFile("www/index.html", "<h1>demo</h1>");
    container.writeFile("www/app.js", "export const x = 1;");
    container.writeFile("www/style.css", "body {}");
    container.writeFile("www/logo.png", "PNG");
    container.writeFile("www/a b.txt", "blank");
    container.makeDirectory("www/sub");
    container.writeFile("www/sub/page.txt", "sub page");
    container.writeFile("www/sub2/index.html", "sub2 index");
    // Its name starts with that of the served directory, so comparing paths as plain text would
    // take it for a part of "www".
    container.writeFile("www-other/x.txt", "sibling");
    container.writeFile("secret.txt", "secret");
    container.writeFile("client/mev-client.js", "// client");
    // The first three links lead out of the served directory, to a file, to a sibling and to the
    // parent; the last one stays inside and has to be served.
    fs::create_symlink("../secret.txt", container.at("www/escape"));
    fs::create_symlink("../www-other/x.txt", container.at("www/sibling"));
    fs::create_symlink("..", container.at("www/up"));
    fs::create_symlink("app.js", container.at("www/inner"));
    restart([](BrowserServer::Options&) {});
  }

  /// A server with the test's options, on a fresh port; the log lines it writes are kept.
  void restart(const std::function<void(BrowserServer::Options&)>& change) {
    // The old server goes before the new one starts. What the host and the log have recorded stays
    // and is not cleared.
    server.reset();
    BrowserServer::Options options{.webAppDirectory = container.at("www"),
                                   .clientScript = container.at("client/mev-client.js")};
    options.log = [this](std::string_view line) {
      std::lock_guard lock(host.mutex);
      logLines.emplace_back(line);
      host.changed.notify_all();
    };
    // Runs after the defaults are filled in, so a test can replace any of them.
    change(options);
    auto started =
        BrowserServer::start(container.fileManager(), std::move(options), host.handler());
    // Returns from `restart` only; after a failure `server` is empty.
    ASSERT_TRUE(started.has_value()) << started.error().localizedDescription();
    server = std::move(*started);
  }

  std::string hostHeader() const { return "127.0.0.1:" + std::to_string(server->port()); }
  std::string origin() const { return "http://" + hostHeader(); }
  std::string bridgeTarget() const { return "/bridge?token=" + server->token(); }

  tcp::socket connect() {
    tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), server->port()});
    return socket;
  }

  // Uses a new connection for each request, so no request depends on what an earlier one left
  // behind.
  Answer request(const std::string& target, std::map<std::string, std::string> headers = {},
                 http::verb method = http::verb::get) {
    tcp::socket socket = connect();
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, hostHeader());
    // `set` replaces a field of the same name, whatever its case, so a test can pass its own
    // "Host" in place of the usual one.
    for (auto& [name, value] : headers) req.set(name, value);
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(method == http::verb::head);  // an answer to HEAD has a length but no body
    http::read(socket, buffer, parser);
    auto& res = parser.get();
    return {res.result_int(), std::string(res[http::field::content_type]), res.body()};
  }

  /// Opens a WebSocket; returns the HTTP status of a refused handshake, 101 when it succeeded.
  unsigned openWebSocket(websocket::stream<tcp::socket>& ws, const std::string& target,
                         std::optional<std::string> originHeader) {
    ws.next_layer() = connect();
    ws.set_option(websocket::stream_base::decorator([originHeader](websocket::request_type& req) {
      // Without a value no Origin field is sent at all, which is not the same as an empty one.
      if (originHeader) req.set(http::field::origin, *originHeader);
    }));
    websocket::response_type response;
    beast::error_code ec;
    // A refused handshake sets `ec` but still fills in the response, so the status alone tells the
    // outcome.
    ws.handshake(response, hostHeader(), target, ec);
    return response.result_int();
  }

  std::unique_ptr<websocket::stream<tcp::socket>> connectedPage() {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    EXPECT_EQ(openWebSocket(*ws, bridgeTarget(), origin()), 101u);
    // Beast refuses incoming messages above 16 MiB by default, which the 100 MB messages would
    // exceed.
    ws->read_message_max(std::size_t{512} << 20);
    return ws;
  }

  // Blocks until one whole message is there, and throws when the connection ends first.
  static std::string readText(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

  // Members are destroyed from the last to the first: the server goes first, while the host, the
  // log lines and the directory that its threads use still exist.
  testing::TempContainer container;
  Host host;
  std::vector<std::string> logLines;
  net::io_context io;
  std::unique_ptr<BrowserServer> server;
};

TEST_F(BrowserServerTest, AddressCarriesLoopbackPortAndToken) {
  EXPECT_NE(server->port(), 0);
  EXPECT_EQ(server->token().size(), 32u);
  EXPECT_EQ(server->address(), origin() + "/?token=" + server->token());
}

TEST_F(BrowserServerTest, ServesFilesOfTheWebAppOnly) {
  struct Case {
    const char* target;
    unsigned status;
    const char* contentType;  // checked when not null
    const char* body;         // checked when not null
  };
  // 200 serves a file, 404 means that nothing is there to serve, 403 refuses a path with dot
  // segments or one that leads outside, and 400 a target that cannot be decoded to a name ("%zz"
  // is not hexadecimal, "%00" gives a null byte). The encoded forms need the check after decoding:
  // "/%2e%2e%2fsecret.txt" becomes "/../secret.txt". "/./app.js" is refused although its file lies
  // inside.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<h1>demo</h1>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<h1>demo</h1>"},
      {"/app.js", 200, "text/javascript; charset=utf-8", "export const x = 1;"},
      {"/style.css?v=2", 200, "text/css; charset=utf-8", "body {}"},
      {"/logo.png", 200, "image/png", "PNG"},
      {"/a%20b.txt", 200, "text/plain; charset=utf-8", "blank"},
      {"/mev-client.js", 200, "text/javascript; charset=utf-8", "// client"},
      {"/inner", 200, nullptr, "export const x = 1;"},
      {"/sub2/", 200, nullptr, "sub2 index"},
      {"/sub2", 200, nullptr, "sub2 index"},
      // No directory listings.
      {"/sub/", 404, nullptr, nullptr},
      {"/sub", 404, nullptr, nullptr},
      {"/missing.txt", 404, nullptr, nullptr},
      // Nothing outside the directory, however it is spelt.
      {"/../secret.txt", 403, nullptr, nullptr},
      {"/sub/../../secret.txt", 403, nullptr, nullptr},
      {"/%2e%2e/secret.txt", 403, nullptr, nullptr},
      {"/sub/%2E%2E/%2e%2e/secret.txt", 403, nullptr, nullptr},
      {"/.%2e/secret.txt", 403, nullptr, nullptr},
      {"/%2e%2e%2fsecret.txt", 403, nullptr, nullptr},
      {"/./app.js", 403, nullptr, nullptr},
      {"/escape", 403, nullptr, nullptr},
      {"/sibling", 403, nullptr, nullptr},
      {"/up/secret.txt", 403, nullptr, nullptr},
      {"/up/", 403, nullptr, nullptr},
      // An absolute path inside the target stays below the directory.
      {"//etc/passwd", 404, nullptr, nullptr},
      {"/%2fetc%2fpasswd", 404, nullptr, nullptr},
      {"/%zz", 400, nullptr, nullptr},
      {"/a%00b", 400, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Answer answer = request(c.target);
    EXPECT_EQ(answer.status, c.status);
    if (c.contentType) {
      EXPECT_EQ(answer.contentType, c.contentType);
    }
    if (c.body) {
      EXPECT_EQ(answer.body, c.body);
    }
    if (c.status != 200) {
      // The secret file's name and its content both contain this word, so a refusal may reveal
      // neither.
      EXPECT_EQ(answer.body.find("secret"), std::string::npos);
    }
  }
}

TEST_F(BrowserServerTest, RefusesForeignHostsAndOtherMethods) {
  std::string port = std::to_string(server->port());
  struct Case {
    const char* name;
    std::string host;
    http::verb method;
    unsigned status;
  };
  const Case cases[] = {
      {"loopback address", "127.0.0.1:" + port, http::verb::get, 200},
      {"localhost", "localhost:" + port, http::verb::get, 200},
      {"head", "127.0.0.1:" + port, http::verb::head, 200},
      {"rebinding name", "attacker.example:" + port, http::verb::get, 403},
      {"other port", "127.0.0.1:1", http::verb::get, 403},
      {"no port", "127.0.0.1", http::verb::get, 403},
      {"localhost prefix", "localhost.attacker.example:" + port, http::verb::get, 403},
      {"post", "127.0.0.1:" + port, http::verb::post, 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = request("/", {{"Host", c.host}}, c.method);
    EXPECT_EQ(answer.status, c.status);
  }
}

TEST_F(BrowserServerTest, RefusesWebSocketsWithoutTokenOrFromAnotherOrigin) {
  std::string port = std::to_string(server->port());
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> origin;
    unsigned status;
  };
  // The token and the origin both have to be right; neither makes up for the other. Origins are
  // compared whole, with scheme, host and port, and a token one character short (31 of 32) is
  // refused like a wrong one.
  const Case cases[] = {
      {"no token", "/bridge", origin(), 403},
      {"empty token", "/bridge?token=", origin(), 403},
      {"wrong token", "/bridge?token=" + std::string(32, '0'), origin(), 403},
      {"token prefix", "/bridge?token=" + server->token().substr(0, 31), origin(), 403},
      {"foreign origin", bridgeTarget(), std::string("http://attacker.example"), 403},
      {"localhost origin", bridgeTarget(), "http://localhost:" + port, 101},
      {"localhost origin of another port", bridgeTarget(), std::string("http://localhost:1"), 403},
      {"localhost prefix origin", bridgeTarget(), "http://localhost.attacker.example:" + port, 403},
      {"other port origin", bridgeTarget(), std::string("http://127.0.0.1:1"), 403},
      {"https origin", bridgeTarget(), "https://127.0.0.1:" + port, 403},
      {"no origin", bridgeTarget(), std::nullopt, 403},
      {"other path", "/socket?token=" + server->token(), origin(), 404},
      {"right token and origin", bridgeTarget(), origin(), 101},
      {"token among others", "/bridge?x=1&token=" + server->token(), origin(), 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    websocket::stream<tcp::socket> ws(io);
    EXPECT_EQ(openWebSocket(ws, c.target, c.origin), c.status);
  }
  // Three cases expect 101, and each of those gives the host a channel. The wait is needed because
  // channels are handed over on the server's threads.
  EXPECT_TRUE(host.waitFor([&] { return host.channels.size() == 3; }));
}

TEST_F(BrowserServerTest, BridgePathWithoutUpgradeIsNoFile) {
  // With the right origin and token, what remains wrong is the missing upgrade: 400. Without an
  // origin the answer is 403, so access is checked before the upgrade.
  EXPECT_EQ(request(bridgeTarget(), {{"Origin", origin()}}).status, 400u);
  EXPECT_EQ(request(bridgeTarget()).status, 403u);
}

TEST_F(BrowserServerTest, ChannelCarriesMessagesInOrderBothWays) {
  auto page = connectedPage();
  // The page sends all fifty before it reads an echo, so messages queue up in both directions and
  // their order is put to the test.
  for (int i = 0; i < 50; ++i) page->write(net::buffer("m" + std::to_string(i)));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(readText(*page), "echo:m" + std::to_string(i));
  ASSERT_TRUE(host.waitFor([&] { return host.received.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(host.received[i], "m" + std::to_string(i));
}

// A binary message keeps its room until its bytes are let go: a page whose bytes wait (for the
// disk) is not read beyond the inbox's bound meanwhile, and is read on once they are let go.
TEST_F(BrowserServerTest, BinaryMessagesHoldTheirPageUntilTheirBytesAreLetGo) {
  auto page = connectedPage();
  // Two of them take 12 MiB and leave the bound unreached, so a third is still read; at 18 MiB the
  // fourth has to wait.
  const std::size_t size = 6 << 20;  // three of them fill the inbox's 16 MiB
  // The last write waits until the host reads again: it goes from a thread of its own.
  std::thread writer([&] {
    page->write(net::buffer(std::string("text first")));
    page->binary(true);
    // Each message is filled with its own letter, so the recorded first bytes tell which one
    // arrived.
    for (char tag : std::string("abcd")) page->write(net::buffer(std::string(size, tag)));
  });
  // Whatever the checks find, the rooms go back (so the writer can end) before it is joined.
  struct Joined {
    Host& host;
    std::thread& thread;
    ~Joined() {
      {
        std::lock_guard lock(host.mutex);
        host.binaryRooms.clear();
      }
      // The destructor also runs when an ASSERT returns early. A `std::thread` destroyed while
      // still joinable would end the process.
      thread.join();
    }
  } joined{host, writer};
  ASSERT_TRUE(host.waitFor([&] { return host.received.size() == 4; }));
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.received[0], "text first");
    EXPECT_EQ(host.received[1], "binary " + std::to_string(size) + " aaaaaaaa");
    EXPECT_EQ(host.received[3], "binary " + std::to_string(size) + " cccccccc");
    EXPECT_EQ(host.received.size(), 4u) << "read past the bound while bytes were held";
    // Letting the rooms go is what allows the server to read the page again, so the fourth binary
    // message follows.
    host.binaryRooms.clear();
  }
  ASSERT_TRUE(host.waitFor([&] { return host.received.size() == 5; }));
  // Declared after `joined` and so released before it: the destructor of `joined` takes the same
  // mutex and would otherwise wait forever.
  std::lock_guard lock(host.mutex);
  EXPECT_EQ(host.received[4], "binary " + std::to_string(size) + " dddddddd");
}

TEST_F(BrowserServerTest, EachPageIsItsOwnChannel) {
  // Pages are handed over from the server's threads in no set order: one page at a time.
  auto first = connectedPage();
  ASSERT_TRUE(host.waitFor([&] { return host.channels.size() == 1; }));
  auto second = connectedPage();
  ASSERT_TRUE(host.waitFor([&] { return host.channels.size() == 2; }));
  // The waits above fix which channel belongs to which page, so a message on the wrong socket
  // would show.
  host.channels[0]->send("to-first");
  host.channels[1]->send("to-second");
  EXPECT_EQ(readText(*first), "to-first");
  EXPECT_EQ(readText(*second), "to-second");
}

TEST_F(BrowserServerTest, CarriesHundredMegabyteMessages) {
  auto page = connectedPage();
  ASSERT_TRUE(host.waitFor([&] { return host.channels.size() == 1; }));
  // Under a sanitizer, whose bookkeeping of every byte takes minutes for 100 MB: 16 MB.
  std::string big(testing::sanitizedBuild ? 16u << 20 : 100u << 20, 'A');
  // The ends differ from the filling, so a message that was cut or shifted does not compare equal.
  big.front() = '{';
  big.back() = '}';
  page->write(net::buffer(big));
  // The echo has 64 characters of the message; the whole text is compared in what the host
  // recorded.
  EXPECT_EQ(readText(*page), "echo:" + big.substr(0, 64));
  ASSERT_TRUE(host.waitFor([&] { return host.received.size() == 1; }));
  EXPECT_EQ(host.received[0], big);

  host.channels[0]->send(big);
  EXPECT_EQ(readText(*page), big);
}

TEST_F(BrowserServerTest, ALargeMessageIsHandedOnWithoutACopy) {
  if (!testing::LargeAllocations::available()) GTEST_SKIP() << "the sanitizers' operator new";
  auto page = connectedPage();
  ASSERT_TRUE(host.waitFor([&] { return host.channels.size() == 1; }));
  constexpr std::size_t size = std::size_t{64} << 20;
  std::string big(size, 'B');
  // Created after `big`, so the allocation of the text itself is made before the counting starts.
  testing::LargeAllocations counting(size);
  // Moved in, as a copy at this call would already be a large allocation.
  host.channels[0]->send(std::move(big));
  // Its first bytes here: the message has gone through the channel and the I/O thread's queue.
  pollfd ready{page->next_layer().native_handle(), POLLIN, 0};
  // Waits up to 20 seconds for bytes without reading them: the page lives in the same process, and
  // its read buffer would be counted as well. For the same reason the count is checked before
  // readText.
  ASSERT_EQ(::poll(&ready, 1, 20000), 1);
  EXPECT_EQ(counting.count(), 0u) << "the message was copied on its way";
  EXPECT_EQ(readText(*page), std::string(size, 'B'));
}

TEST_F(BrowserServerTest, MessagesQueuedBehindAStreamedOneCannotStallIt) {
  auto page = connectedPage();
  ASSERT_TRUE(host.waitFor([&] { return host.channels.size() == 1; }));
  auto channel = host.channels[0];
  constexpr std::size_t block = std::size_t{1} << 20;
  constexpr int blocks = 8;
  // More than the page's window holds: the filler waits for room, which only the stream's end
  // frees.
  constexpr int windowFull = static_cast<int>(SendWindow::defaultBound / block);
  // Sixteen more than fill the window, so the filling thread is still sending when the window is
  // full.
  constexpr int behind = windowFull + 16;
  std::mutex mutex;
  std::condition_variable changed;
  bool placed = false;
  int sentBehind = 0;
  // Head, body length and trailer are set here and the producer below. The length promises the 8
  // MiB that its eight calls of the sink deliver.
  StreamedMessage streamed{R"({"s":")", block * blocks, nullptr, R"("})"};
  streamed.body = [&](const StreamedMessage::Sink& sink) {
    {
      // The stream holds its place in the queue; its body starts once the window is full of
      // the messages queued behind it.
      std::unique_lock lock(mutex);
      placed = true;
      changed.notify_all();
      // Limited in time, so a window that never fills delays the body but does not hold it back
      // for good.
      changed.wait_for(lock, waitLimit, [&] { return sentBehind >= windowFull; });
    }
    const std::string text(block, 'S');
    for (int i = 0; i < blocks; ++i) {
      if (!sink(text)) return false;
    }
    return true;
  };
  std::thread streaming([&] { channel->sendStreamed(std::move(streamed)); });
  std::thread filling([&] {
    {
      std::unique_lock lock(mutex);
      // Sends nothing before the stream has its place, or the messages would stand ahead of it
      // instead of behind.
      changed.wait_for(lock, waitLimit, [&] { return placed; });
    }
    for (int i = 0; i < behind; ++i) {
      // Sent without the mutex: a send waiting for room while holding it would keep the body from
      // ever seeing the count.
      channel->send(std::string(block, static_cast<char>('a' + i % 26)));
      std::lock_guard lock(mutex);
      ++sentBehind;
      changed.notify_all();
    }
  });
  // A page that stops being answered is dropped after the wait limit: the reads below then
  // fail instead of hanging the test, and the senders are released.
  bool read = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // False only when the time ran out with `read` still unset. Shutting the socket down makes the
    // blocked read throw.
    if (!changed.wait_for(lock, waitLimit, [&] { return read; })) {
      ::shutdown(page->next_layer().native_handle(), SHUT_RDWR);
    }
  });
  // readText throws when the connection is lost. Leaving the test that way would destroy threads
  // that are still joinable, which ends the process, so the error is noted and the joins below are
  // reached.
  try {
    // The stream arrives first and whole, although the messages behind it were sent before its
    // body began.
    EXPECT_EQ(readText(*page), R"({"s":")" + std::string(block * blocks, 'S') + R"("})");
    for (int i = 0; i < behind; ++i) {
      ASSERT_EQ(readText(*page), std::string(block, static_cast<char>('a' + i % 26))) << i;
    }
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the page was not answered: " << error.what();
  }
  {
    // Set after a failed read too, so the watchdog does not sit out its time limit.
    std::lock_guard lock(mutex);
    read = true;
    changed.notify_all();
  }
  // The threads use this function's variables by reference and have to end before these go.
  watchdog.join();
  streaming.join();
  filling.join();
}

TEST_F(BrowserServerTest, ClosedPageEndsItsChannelOnceAndDropsLaterSends) {
  auto page = connectedPage();
  ASSERT_TRUE(host.waitFor([&] { return host.channels.size() == 1; }));
  page->close(websocket::close_code::going_away);
  ASSERT_TRUE(host.waitFor([&] { return host.ended == 1; }));
  // Results that finish after the page has gone go nowhere.
  for (int i = 0; i < 10; ++i) host.channels[0]->send("late result");
  // Closing a channel whose page has already gone must not report its end a second time; the count
  // is checked last.
  host.channels[0]->close();
  // The server still answers others after losing a page.
  EXPECT_EQ(request("/").status, 200u);
  std::lock_guard lock(host.mutex);
  EXPECT_EQ(host.ended, 1);
}

TEST_F(BrowserServerTest, HostCloseSendsQueuedMessagesThenCloses) {
  auto page = connectedPage();
  ASSERT_TRUE(host.waitFor([&] { return host.channels.size() == 1; }));
  host.channels[0]->send("last");
  // Messages sent before the close still go out, the second close is not counted, and the message
  // after it is dropped.
  host.channels[0]->close();
  host.channels[0]->close();
  host.channels[0]->send("after close");
  EXPECT_TRUE(host.waitFor([&] { return host.closed == 1; }));
  EXPECT_EQ(readText(*page), "last");
  beast::flat_buffer buffer;
  beast::error_code ec;
  page->read(buffer, ec);
  // The page sees a proper closing handshake and not a cut connection.
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_TRUE(host.waitFor([&] { return host.ended == 1; }));
}

TEST_F(BrowserServerTest, StoppingEndsOpenChannels) {
  auto page = connectedPage();
  ASSERT_TRUE(host.waitFor([&] { return host.channels.size() == 1; }));
  server->stop();
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.ended, 1);  // delivered before `stop` returns
  }
  // The host still holds the channel, so it outlives the server's stop and has to take a send
  // without harm.
  host.channels[0]->send("after stop");
  beast::flat_buffer buffer;
  beast::error_code ec;
  page->read(buffer, ec);
  // Any error will do: what matters here is that the page's read ends.
  EXPECT_TRUE(ec);
}

TEST_F(BrowserServerTest, MessagesAboveTheLimitAreDroppedAndThePageGoesOn) {
  restart([](BrowserServer::Options& options) { options.maxMessageBytes = 1000; });
  auto page = connectedPage();
  // 1000 is exactly the limit and passes, 1001 is one byte over, and 3 << 20 is the 3145728 in the
  // report below.
  for (std::size_t size : {std::size_t{1000}, std::size_t{1001}, std::size_t{3} << 20}) {
    page->write(net::buffer(std::string(size, 'm')));
  }
  page->write(net::buffer(std::string("last")));
  EXPECT_EQ(readText(*page), "echo:" + std::string(64, 'm'));
  // The second echo is already that of "last", so the two dropped messages were not echoed and did
  // not end the connection.
  EXPECT_EQ(readText(*page), "echo:last");
  // The echo goes out before the message is recorded.
  EXPECT_TRUE(host.waitFor([&] { return host.received.size() == 4; }));
  std::lock_guard lock(host.mutex);
  std::vector<std::string> expected{std::string(1000, 'm'), "dropped 1001 > 1000",
                                    "dropped 3145728 > 1000", "last"};
  EXPECT_TRUE(host.received == expected);
}

TEST_F(BrowserServerTest, ConnectionsBeyondTheCapWaitUntilOneCloses) {
  restart([](BrowserServer::Options& options) { options.maxConnections = 2; });
  tcp::socket first = connect();
  tcp::socket second = connect();
  tcp::socket waiting = connect();  // accepted by the kernel, left in the backlog by the server
  // The first two connections send nothing; being open is enough to take up both places.
  http::request<http::empty_body> get{http::verb::get, "/", 11};
  get.set(http::field::host, hostHeader());
  http::write(waiting, get);
  pollfd answered{waiting.native_handle(), POLLIN, 0};
  // 0 means that 200 milliseconds passed without an answer.
  EXPECT_EQ(poll(&answered, 1, 200), 0) << "answered while two connections were open";
  // Frees a place, after which the waiting connection is accepted and its request, sent long
  // before, is answered.
  first.close();
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(waiting, buffer, response);
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response.body(), "<h1>demo</h1>");
}

TEST_F(BrowserServerTest, ConnectionsWithoutAWholeRequestAreClosedAfterTheTimeout) {
  restart([](BrowserServer::Options& options) {
    options.requestTimeout = std::chrono::milliseconds(200);
    // With a single place, the request at the end can be answered only if the idle connection has
    // given its place up.
    options.maxConnections = 1;
  });
  tcp::socket idle = connect();
  net::write(idle, net::buffer(std::string("GET / HTTP/1.1\r\nHost: ")));  // and no more
  char byte;
  beast::error_code ec;
  idle.read_some(net::buffer(&byte, 1), ec);
  // Blocks until the server closes; end of file means that it closed without sending an answer.
  EXPECT_EQ(ec, net::error::eof);
  // Its place is free again.
  EXPECT_EQ(request("/").status, 200u);
}

// Descriptors used up: every accept fails until some are closed, and the server answers again.
TEST_F(BrowserServerTest, AFailedAcceptIsRetriedUntilDescriptorsAreBack) {
  if (testing::sanitizedBuild) {
    // Their runtime checks open pipes of their own, and fail falsely in a process without any.
    GTEST_SKIP() << "the sanitizers need descriptors of this process";
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);  // quick to use up, restored below
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  tcp::socket client(io);
  client.open(tcp::v4());  // its descriptor (and the reactor's) taken before the rest go
  std::vector<int> fillers;
  // Takes descriptors until none is left; `eventfd` needs no file or peer.
  for (int fd; (fd = eventfd(0, EFD_CLOEXEC)) >= 0;) fillers.push_back(fd);
  // EMFILE confirms that the loop ended because the process reached its limit and not through
  // another error.
  ASSERT_EQ(errno, EMFILE);
  // Succeeds without a new descriptor: the kernel completes the connection in the backlog, and
  // only the server's accept needs one.
  client.connect({net::ip::make_address("127.0.0.1"), server->port()});
  http::request<http::empty_body> get{http::verb::get, "/", 11};
  get.set(http::field::host, hostHeader());
  http::write(client, get);
  bool failed = host.waitFor([&] {
    return std::any_of(logLines.begin(), logLines.end(), [](const std::string& line) {
      return line.find("accepting a connection failed") != std::string::npos;
    });
  });
  // Descriptors and limit are given back before the result is checked, so a failure here does not
  // spoil the tests that follow.
  for (int fd : fillers) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(failed);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  // The answer comes on the connection made during the shortage: it waited in the backlog and was
  // not lost.
  http::read(client, buffer, response);
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(request("/app.js").status, 200u);
}

TEST(BrowserServerStart, FailsForAMissingDirectoryOrATakenPort) {
  testing::TempContainer container;
  // No page connects in this test, so the channel handler can be null.
  auto missing = BrowserServer::start(
      container.fileManager(), {.webAppDirectory = container.at("nothing"), .clientScript = {}},
      nullptr);
  ASSERT_FALSE(missing.has_value());
  // The error has to name the directory that was not found.
  EXPECT_NE(missing.error().localizedDescription().find("nothing"), std::string::npos);

  auto first = BrowserServer::start(
      container.fileManager(), {.webAppDirectory = container.path(), .clientScript = {}}, nullptr);
  ASSERT_TRUE(first.has_value());
  // `first` is still running and holds the port that this start asks for. The error names the
  // address that could not be taken.
  auto second = BrowserServer::start(
      container.fileManager(),
      {.webAppDirectory = container.path(), .clientScript = {}, .port = (*first)->port()}, nullptr);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().localizedDescription().find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace mev::platform::bridge
