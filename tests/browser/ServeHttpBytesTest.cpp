// A page's byte calls as HTTP requests of the real mev-app --serve: the body is the call as a
// binary message, the response body its answer, and only a page that named its socket may
// make them.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ServeHost.h"
#include "ServePage.h"
#include "TempContainer.h"

namespace mev {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

using testing::ServeHost;
using Page = testing::ServePage;

const std::string pageId = "0123456789abcdef0123456789ABCDEF";

struct Answer {
  // Stays 0 when no complete response could be read, which matches no real HTTP status.
  unsigned status = 0;
  std::string body;

  /// The answer's message: a binary message's header, or the whole of a text one.
  json header() const {
    // Too short for the length prefix: the result is a null value, so comparisons on its fields
    // fail instead of reading past the end.
    if (body.size() < 4) return json();
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(body[i]);
    // With exceptions off, bad JSON gives a discarded value instead of a throw. substr clamps a
    // length that runs past the body.
    return json::parse(body.substr(4, length), nullptr, false);
  }
  /// The bytes after the header.
  std::string bytes() const {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(body[i]);
    return body.substr(4 + length);
  }
};

// Frames a message as a 4-byte big-endian header length, the JSON header, then the raw bytes. A
// header of 300 bytes gets the prefix 00 00 01 2C.
std::string binaryMessage(const std::string& header, const std::string& bytes = "") {
  std::string message(4, '\0');
  for (int i = 0; i < 4; ++i)
    message[i] = static_cast<char>((header.size() >> (24 - 8 * i)) & 0xFF);
  return message + header + bytes;
}

// With `bytes` set, the header says "bytes": "data" and the caller leaves "data" out of the
// options, because the content follows the header raw instead of as JSON text.
std::string callHeader(const std::string& id, const std::string& method, json options,
                       bool bytes = false) {
  json call{{"type", "call"},
            {"callbackId", id},
            {"pluginId", "Filesystem"},
            {"methodName", method},
            {"options", std::move(options)}};
  if (bytes) call["bytes"] = "data";
  return call.dump();
}

// What a test overrides in a request; a field left empty gets the valid default in post().
struct Post {
  std::string query;
  std::string origin;
};

Answer post(const ServeHost& host, const std::string& body, Post request = {}) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), host.port()});
  // The default names the fixture's page, so it is accepted only while that page's socket is open.
  std::string query =
      request.query.empty() ? "token=" + host.token() + "&page=" + pageId : request.query;
  http::request<http::string_body> req{http::verb::post, "/bridge/call?" + query, 11};
  req.set(http::field::host, host.hostHeader());
  req.set(http::field::origin,
          request.origin.empty() ? "http://" + host.hostHeader() : request.origin);
  req.body() = body;
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast limits a response body to 8 MiB by default, which the largest reads here exceed once the
  // header is added. 1 GiB leaves room.
  parser.body_limit(std::uint64_t{1} << 30);
  beast::error_code ec;
  http::read(socket, buffer, parser, ec);
  // A failed read becomes status 0, so the caller's status check reports it; a failed connect or
  // write still throws.
  return {ec ? 0 : parser.get().result_int(), parser.get().body()};
}

// Fills the bytes from a xorshift generator with a fixed seed, so equal sizes give equal content
// and a shorter result is a prefix of a longer one. The seed must not be zero, since the state
// would then stay zero.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

json documents(const std::string& path) {
  return {{"path", path}, {"directory", "DOCUMENTS"}};
}

// Members are built in this order and destroyed in reverse: the host needs the container's path,
// and the page needs the host's address and must go before it.
class ServeHttpBytes : public ::testing::Test {
 protected:
  testing::TempContainer container;
  ServeHost host{container};
  Page page{host, pageId};

  // The ready message has to be taken off the socket first, or the next page.call() would return
  // it as its answer.
  void SetUp() override { ASSERT_EQ(page.next()["type"], "ready") << host.process().stderrText(); }
};

TEST_F(ServeHttpBytes, WritesAndReadsAreAnsweredInTheResponseByteIdentical) {
  // 8 MiB, tested one byte below and one above (8388607 and 8388609), besides empty and very short
  // files.
  const std::size_t eight = std::size_t{8} << 20;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3}, eight - 1, eight + 1}) {
    SCOPED_TRACE(size);
    std::string bytes = patterned(size);
    std::string name = "f" + std::to_string(size);
    Answer written =
        post(host, binaryMessage(callHeader("w", "writeFile", documents(name), true), bytes));
    EXPECT_EQ(written.status, 200u);
    EXPECT_EQ(written.header()["success"], true) << written.header().dump();
    EXPECT_EQ(written.bytes(), "");
    EXPECT_EQ(container.readFile("Documents/" + name), bytes);

    json read = documents(name);
    read["bytes"] = true;
    Answer answer = post(host, binaryMessage(callHeader("r", "readFile", read)));
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header()["callbackId"], "r");
    EXPECT_EQ(answer.header()["bytes"], "data") << answer.header().dump();
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(answer.bytes() == bytes);
  }
  // A handle's read, at a position, as the socket would have it.
  json opened = page.call("o", "Filesystem", "open", {{"path", "f3"}, {"directory", "DOCUMENTS"}});
  ASSERT_EQ(opened["success"], true) << opened.dump();
  Answer part = post(host, binaryMessage(callHeader("h", "read",
                                                    {{"handle", opened["data"]["handle"]},
                                                     {"length", 2},
                                                     {"position", 1},
                                                     {"bytes", true}})));
  EXPECT_EQ(part.header()["data"]["bytesRead"], 2) << part.header().dump();
  // f3 holds the three bytes written in the loop above; two bytes from position 1 are its second
  // and third.
  EXPECT_EQ(part.bytes(), patterned(3).substr(1));
}

TEST_F(ServeHttpBytes, CallsOfNoOpenPageWithoutTheTokenOrFromElsewhereAreRefused) {
  const std::string write = binaryMessage(callHeader("w", "writeFile", documents("no"), true), "x");
  // A wrong token or origin is expected to give 403 before the page counts; with both right, a
  // page that is absent or has no socket gives 404.
  const std::string token = "token=" + host.token();
  struct Case {
    const char* what;
    Post request;
    unsigned status;
  } cases[] = {
      {"a wrong token", {"token=0&page=" + pageId, ""}, 403},
      {"no token", {"page=" + pageId, ""}, 403},
      {"a foreign origin", {"", "http://attacker.example"}, 403},
      {"no page", {token, ""}, 404},
      {"a page of no socket", {token + "&page=" + std::string(32, 'a'), ""}, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(post(host, write, c.request).status, c.status);
  }
  // The status alone would not show that the write was held back, so the target file must be
  // absent too.
  EXPECT_FALSE(std::filesystem::exists(container.path() + "/Documents/no"));
  // A second socket of the same page is refused; another page's is not.
  EXPECT_THROW(Page twin(host, pageId), beast::system_error);
  Page other(host, std::string(32, 'b'));
  EXPECT_EQ(other.next()["type"], "ready");
}

TEST_F(ServeHttpBytes, AMalformedBodyIsAProtocolErrorAndWritesNothing) {
  const std::string header = callHeader("m", "writeFile", documents("bad"), true);
  std::string longHeader = binaryMessage(header, "abc");
  // Only the low byte of the prefix changes, so the header must stay under 246 bytes. Here it has
  // 145: the prefix claims 155, while 148 bytes follow it.
  longHeader[3] = static_cast<char>(header.size() + 10);
  json unknown = json::parse(header);
  unknown["pluginId"] = "Nope";
  json noId = json::parse(header);
  noId.erase("callbackId");
  struct Case {
    const char* what;
    std::string body;
    unsigned status;
    const char* message;
  } cases[] = {
      {"a short header", std::string("\0\0", 2), 400, "a binary message needs a 4-byte header"},
      {"a header longer than the body", longHeader, 400, "is longer than the message"},
      {"no callbackId", binaryMessage(noId.dump(), "abc"), 400, "\"callbackId\""},
      {"an unknown call", binaryMessage(unknown.dump(), "abc"), 200, "unknown call"},
      {"not JSON", binaryMessage(R"({"callbackId":"m", nope)", "abc"), 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer answer = post(host, c.body);
    EXPECT_EQ(answer.status, c.status);
    json message = answer.header();
    EXPECT_EQ(message["type"], "protocolError") << answer.body;
    EXPECT_NE(message.value("message", "").find(c.message), std::string::npos) << message.dump();
    // A 200 answer names the call it belongs to, even when the header is broken JSON with a
    // readable callbackId; a 400 answer names none.
    EXPECT_EQ(message.contains("callbackId"), c.status == 200) << message.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(container.path() + "/Documents/bad"));
  // The page goes on.
  EXPECT_EQ(page.call("s", "Filesystem", "readdir", documents(""))["success"], true);
}

TEST_F(ServeHttpBytes, JsonAndHttpCallsInterleaveOnOnePage) {
  // Sent without reading the answer, so this call may still be running when the HTTP request below
  // goes out.
  page.write(callHeader(
      "1", "writeFile",
      {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"data", "text"}, {"encoding", "utf8"}}));
  const std::string bytes = patterned(300 << 10);
  Answer written =
      post(host, binaryMessage(callHeader("2", "writeFile", documents("b.bin"), true), bytes));
  EXPECT_EQ(written.header()["callbackId"], "2");
  EXPECT_EQ(written.header()["success"], true);
  // The socket has the answer of its own call only, then the next one's.
  json first = page.next();
  // Had the answer to call 2 also gone to the socket, it would show up here or in place of the
  // answer to call 3.
  EXPECT_EQ(first["callbackId"], "1") << first.dump();
  json listed = page.call("3", "Filesystem", "readdir", documents(""));
  EXPECT_EQ(listed["callbackId"], "3");
  // Both writes have been answered by now, so the listing must show a.txt and b.bin and nothing
  // else.
  EXPECT_EQ(listed["data"]["files"].size(), 2u) << listed.dump();
  EXPECT_EQ(container.readFile("Documents/b.bin"), bytes);
  EXPECT_EQ(container.readFile("Documents/a.txt"), "text");
}

}  // namespace
}  // namespace mev
