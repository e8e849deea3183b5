#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mev::testing {

/// An HTTP/1.1 server on 127.0.0.1 at a port of its own (bound to port 0), for tests. Routes are
/// registered by path; every request is recorded. Unrouted paths answer 404.
///
///   HttpTestServer server;
///   server.route("/a.txt", HttpTestServer::Response::text(200, "hello"));
///   server.route("/echo", [](const HttpTestServer::Request& r) {
///     return HttpTestServer::Response::text(200, r.body);
///   });
///   server.url("/a.txt")  => "http://127.0.0.1:40123/a.txt"
///
/// A response can be sent with or without Content-Length (chunked, or ended by closing), slowly in
/// pieces, cut off mid-body, or not at all (the connection idles until the client gives up).
///
/// Thread rules: the server answers on threads of its own; `route`, `requests` and the waits may
/// be called from any thread. Handlers run on the server's threads. The destructor stops the
/// server and drops open connections without waiting for clients.
class HttpTestServer {
 public:
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  /// One request as received.
  struct Request {
    std::string method;
    /// The request target as sent: path and query, "/up?x=1".
    std::string target;
    std::string path;
    std::string query;
    HeaderFields headers;
    /// The body, unless it went to `bodyFile`.
    std::string body;
    /// Where the body was written when bodies go to files (see `streamBodiesTo`).
    std::optional<std::string> bodyFile;
    std::uint64_t bodySize = 0;
    /// Whether the body came with chunked transfer coding.
    bool chunked = false;
    /// The connection it came on, numbered from 1 in the order the server accepted them.
    std::uint64_t connection = 0;

    /// The first header field of that name, ignoring case.
    std::optional<std::string> header(std::string_view name) const;
    /// The body, read from `bodyFile` when it went there.
    std::string bodyContents() const;
  };

  /// What to answer.
  struct Response {
    int status = 200;
    /// Sent in this order; several fields of one name are sent apart (Set-Cookie).
    HeaderFields headers;
    std::string body;
    /// The body is the content of this file instead of `body` (for large bodies).
    std::optional<std::string> bodyFile;

    enum class Framing { contentLength, chunked, closeDelimited };
    Framing framing = Framing::contentLength;

    /// Pacing: the body goes out in pieces of `pieceSize` bytes with `pause` before each piece
    /// after the first; 0 sends it in one go.
    std::size_t pieceSize = 0;
    std::chrono::milliseconds pause{0};
    /// Sends the header and only this many body bytes, then closes the connection.
    std::optional<std::uint64_t> closeAfterBodyBytes;
    /// Sends nothing at all and leaves the connection open until the client closes it.
    bool noAnswer = false;

    static Response text(int status, std::string body, std::string contentType = "text/plain");
    /// A redirect to `location` with a short body.
    static Response redirect(int status, std::string location);
    static Response silence();
    Response& header(std::string name, std::string value);
  };

  using Handler = std::function<Response(const Request&)>;

  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  /// Answers requests whose path (without query) is `path`. A later route for a path replaces it.
  void route(std::string path, Handler handler);
  void route(std::string path, Response response);
  /// From now on, request bodies larger than `aboveBytes` (and chunked bodies) are written to
  /// fresh files in `directory` instead of memory.
  void streamBodiesTo(std::string directory, std::uint64_t aboveBytes = 1 << 20);
  /// From now on (while true), request bodies of known length are read and counted (`bodySize`)
  /// but kept nowhere, so that a benchmark measures the client rather than the server's writes.
  void discardBodies(bool discard);

  int port() const { return port_; }
  /// "http://127.0.0.1:PORT" + path.
  std::string url(std::string_view path) const;

  /// Every request completely received so far, in order of arrival.
  std::vector<Request> requests() const;
  std::size_t requestCount() const;
  /// The body bytes of every answer that have been handed to the network so far.
  std::uint64_t bodyBytesSent() const;
  /// Waits until at least `count` requests have been received; false on time-out.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  /// Waits until clients have closed at least `count` connections that were answered with
  /// `silence()`; false on time-out.
  bool waitForSilencesEnded(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  /// A port on 127.0.0.1 with nothing listening: bound, read and closed again.
  static int closedPort();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace mev::testing
