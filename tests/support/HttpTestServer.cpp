/*
 * Runs a small HTTP/1.1 server on the loopback address, so that tests can script answers by path
 * and inspect what a client sent. An accept loop gives each socket to a connection object, which
 * reads a header and body, records the request, asks the route's handler and writes the response,
 * then reads the next request if the connection stays open. Every step starts the next from an
 * asynchronous callback holding a shared pointer to the connection. Routes, recorded requests and
 * ended silences share one mutex with the test thread; the counters and the flag used outside it
 * are atomic.
 */
#include "HttpTestServer.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mev::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t defaultPieceSize = 256 * 1024;
constexpr int serverThreads = 8;

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because tolower is undefined for negative values, which a plain char
           // can hold.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string hex(std::size_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

}  // namespace

// --- Request and Response ----------------------------------------------------------------------

std::optional<std::string> HttpTestServer::Request::header(std::string_view name) const {
  // Returns the first match, so a repeated field yields the value that came first.
  for (const auto& [field, value] : headers) {
    if (sameName(field, name)) return value;
  }
  return std::nullopt;
}

std::string HttpTestServer::Request::bodyContents() const {
  // A discarded body leaves both places empty; only bodySize tells how long it was.
  if (!bodyFile) return body;
  std::ifstream in(*bodyFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HttpTestServer::Response HttpTestServer::Response::text(int status, std::string body,
                                                        std::string contentType) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.headers.emplace_back("Content-Type", std::move(contentType));
  return response;
}

HttpTestServer::Response HttpTestServer::Response::redirect(int status, std::string location) {
  Response response = text(status, "moved");
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

HttpTestServer::Response HttpTestServer::Response::silence() {
  Response response;
  response.noAnswer = true;
  return response;
}

HttpTestServer::Response& HttpTestServer::Response::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// --- The server's state ------------------------------------------------------------------------

struct HttpTestServer::Impl {
  // Declared before the acceptor, and so destroyed after it, because the acceptor is built on this
  // context.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  // Guards the routes, the requests, the body directory with its threshold, and silencesEnded.
  mutable std::mutex mutex;
  // Serves both waits, for requests and for ended silences, so every change notifies all waiters
  // and each one checks its own predicate.
  mutable std::condition_variable requestArrived;
  std::map<std::string, Handler> routes;
  std::vector<Request> requests;
  std::optional<std::string> bodyDirectory;
  std::uint64_t bodyThreshold = 0;
  std::atomic<std::uint64_t> bodyFiles{0};
  std::atomic<bool> discardBodies{false};
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> bodyBytesSent{0};
  std::size_t silencesEnded = 0;

  void accept();
  Response answer(const Request& request);
  void record(const Request& request) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    requestArrived.notify_all();
  }
  // The file for the next streamed body, when bodies of this size go to files.
  std::optional<std::string> bodyFileFor(std::optional<std::uint64_t> contentLength) {
    std::lock_guard lock(mutex);
    if (!bodyDirectory) return std::nullopt;
    // The comparison is strict: with a threshold of 1000, a body of 1000 bytes stays in memory and
    // one of 1001 goes to a file. A body of unknown length goes to a file whenever a directory is
    // set.
    if (contentLength && *contentLength <= bodyThreshold) return std::nullopt;
    return *bodyDirectory + "/request-body-" + std::to_string(++bodyFiles) + ".bin";
  }
};

namespace {

/// One client connection: reads requests one after the other and writes the answers.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, HttpTestServer::Impl& server)
      : socket_(std::move(socket)), server_(server), number_(++server.connections) {}

  void readHeader() {
    // A parser handles one message, so each request gets a fresh one. The buffer is kept, since it
    // may already hold the start of the next request.
    headerParser_.emplace();
    // Has to be lifted before the header is read, because the parser checks the announced
    // Content-Length against the limit as soon as the header is complete.
    headerParser_->body_limit(boost::none);
    headerParser_->header_limit(1 << 20);
    http::async_read_header(socket_, buffer_, *headerParser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->readBody();
                            });
  }

 private:
  void readBody() {
    auto& header = headerParser_->get();
    request_ = {};
    request_.connection = number_;
    discarding_ = false;
    // The method, target and fields are copied into strings because the parser's views point into
    // storage that is later moved or replaced.
    request_.method = std::string(header.method_string());
    request_.target = std::string(header.target());
    auto question = request_.target.find('?');
    // For "/a?x=1" the path is "/a" and the query "x=1". Without a question mark the position is
    // npos, and substr then returns the whole target.
    request_.path = request_.target.substr(0, question);
    if (question != std::string::npos) request_.query = request_.target.substr(question + 1);
    for (const auto& field : header) {
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request_.chunked = headerParser_->chunked();
    keepAlive_ = headerParser_->keep_alive();
    std::optional<std::uint64_t> length;
    if (auto known = headerParser_->content_length()) length = *known;
    auto expect = request_.header("Expect");
    if (expect && sameName(*expect, "100-continue")) {
      // Clients that ask wait for this before they send the body.
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      return write([length](Connection& self) { self.readBodyOf(length); });
    }
    readBodyOf(length);
  }

  void readBodyOf(std::optional<std::uint64_t> length) {
    if (length && !request_.chunked && server_.discardBodies) {
      discarding_ = true;
      bodyLeft_ = *length;
      return takeBuffered();
    }
    // Chunked framing overrides any stated length, so the length is withheld and the size
    // threshold does not apply.
    auto file = server_.bodyFileFor(request_.chunked ? std::nullopt : length);
    if (request_.chunked || !length) {
      // Chunked bodies are rare and small here: the parser handles their framing.
      return file ? readBodyToFile(*file) : readBodyToMemory();
    }
    if (file) {
      request_.bodyFile = *file;
      bodyOut_.reset(std::fopen(file->c_str(), "wb"));
      if (!bodyOut_) return;
    } else {
      request_.body.reserve(static_cast<std::size_t>(*length));
    }
    bodyLeft_ = *length;
    takeBuffered();
  }

  // A body of known length is read straight from the socket in large reads.
  void takeBuffered() {
    // Reading the header may have pulled in the start of the body, and those bytes must be taken
    // before the socket is read again. The count is capped at what the body still needs: with 300
    // bytes buffered and 200 left, 200 are kept and 100 stay for the next request's header.
    auto buffered = buffer_.data();
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffered.size(), bodyLeft_));
    keepBodyBytes(static_cast<const char*>(buffered.data()), count);
    buffer_.consume(count);
    readFixedBody();
  }

  void readFixedBody() {
    // Also the way out for an empty body or one that was fully buffered, without touching the
    // socket.
    if (bodyLeft_ == 0) {
      // Closing flushes the stdio buffer, so the size taken below and anyone opening the file see
      // the whole body.
      if (bodyOut_) bodyOut_.reset();
      if (!discarding_) {
        request_.bodySize = request_.bodyFile ? std::filesystem::file_size(*request_.bodyFile)
                                              : request_.body.size();
      }
      return respond();
    }
    if (chunk_.empty()) chunk_.resize(1 << 20);
    // Never asks for more than the body has left, since further bytes would belong to the next
    // request and would bypass the buffer that its header is read from.
    auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size(), bodyLeft_));
    socket_.async_read_some(asio::buffer(chunk_.data(), size),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return;
                              self->keepBodyBytes(self->chunk_.data(), n);
                              self->readFixedBody();
                            });
  }

  void keepBodyBytes(const char* data, std::size_t count) {
    bodyLeft_ -= count;
    if (discarding_) {
      request_.bodySize += count;
    } else if (bodyOut_) {
      std::fwrite(data, 1, count, bodyOut_.get());
    } else {
      request_.body.append(data, count);
    }
  }

  void readBodyToMemory() {
    // Carries the parsed header over into a parser with another body type. The old parser is left
    // moved-from until readHeader replaces it, which is why readBody copies what it needs first.
    stringParser_.emplace(std::move(*headerParser_));
    stringParser_->body_limit(boost::none);
    http::async_read(socket_, buffer_, *stringParser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return;
                       self->request_.body = std::move(self->stringParser_->get().body());
                       self->request_.bodySize = self->request_.body.size();
                       self->stringParser_.reset();
                       self->respond();
                     });
  }

  void readBodyToFile(const std::string& path) {
    fileParser_.emplace(std::move(*headerParser_));
    fileParser_->body_limit(boost::none);
    beast::error_code ec;
    fileParser_->get().body().open(path.c_str(), beast::file_mode::write, ec);
    if (ec) return;
    request_.bodyFile = path;
    http::async_read(socket_, buffer_, *fileParser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return;
                       // Closed before the size is taken, for the same reason as in readFixedBody.
                       self->fileParser_->get().body().close();
                       self->fileParser_.reset();
                       std::error_code ignored;
                       self->request_.bodySize =
                           std::filesystem::file_size(*self->request_.bodyFile, ignored);
                       self->respond();
                     });
  }

  void respond() {
    // Recorded once the whole body is in but before the handler runs, so waitForRequests can
    // return while a handler is still busy, and also for requests that get no answer.
    server_.record(request_);
    response_ = server_.answer(request_);
    if (response_.noAnswer) return idle();
    openBody();
    sendHead();
  }

  // Says nothing; notices only when the client closes the connection.
  void idle() {
    // A pending read is how the close is noticed. Bytes that arrive meanwhile are thrown away and
    // the read is started again.
    socket_.async_read_some(asio::buffer(idleByte_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) return self->idle();
                              if (ec == asio::error::operation_aborted) return;  // the server ends
                              {
                                // The count changes under the mutex because the waiter tests it
                                // under the same one; otherwise a wake-up could fall between its
                                // test and its sleep.
                                std::lock_guard lock(self->server_.mutex);
                                ++self->server_.silencesEnded;
                              }
                              self->server_.requestArrived.notify_all();
                            });
  }

  void openBody() {
    sent_ = 0;
    if (response_.bodyFile) {
      bodyStream_ = std::make_unique<std::ifstream>(*response_.bodyFile, std::ios::binary);
      std::error_code ignored;
      bodySize_ = std::filesystem::file_size(*response_.bodyFile, ignored);
    } else {
      bodyStream_.reset();
      bodySize_ = response_.body.size();
    }
    bool head = sameName(request_.method, "HEAD");
    // For HEAD only the limit becomes 0. The size stays, so the Content-Length is the one a GET
    // would announce.
    bodyLimit_ = head ? 0 : bodySize_;
    if (response_.closeAfterBodyBytes) {
      // With a body of 1000 bytes and a cut after 300, the header still announces 1000 while
      // sending stops at 300, so the client sees a broken transfer. A cut at or beyond the size
      // changes nothing.
      bodyLimit_ = std::min<std::uint64_t>(bodyLimit_, *response_.closeAfterBodyBytes);
    }
  }

  void sendHead() {
    std::string reason(http::obsolete_reason(http::int_to_status(response_.status)));
    out_ = "HTTP/1.1 " + std::to_string(response_.status) + " " + reason + "\r\n";
    for (const auto& [name, value] : response_.headers) out_ += name + ": " + value + "\r\n";
    using Framing = HttpTestServer::Response::Framing;
    switch (response_.framing) {
      case Framing::contentLength:
        out_ += "Content-Length: " + std::to_string(bodySize_) + "\r\n";
        break;
      case Framing::chunked:
        out_ += "Transfer-Encoding: chunked\r\n";
        break;
      // No length is sent, so the client can tell the end of the body only by the close in
      // finishResponse.
      case Framing::closeDelimited:
        out_ += "Connection: close\r\n";
        break;
    }
    out_ += "\r\n";
    write([](Connection& self) { self.sendPiece(); });
  }

  void sendPiece() {
    bool chunked = response_.framing == HttpTestServer::Response::Framing::chunked;
    if (sent_ >= bodyLimit_) {
      // A limit below the size means a requested cut, so the connection closes without the final
      // chunk. HEAD is exempt because its limit of 0 is no cut.
      if (bodyLimit_ < bodySize_ && !sameName(request_.method, "HEAD")) return cutOff();
      if (chunked && !sameName(request_.method, "HEAD")) {
        out_ = "0\r\n\r\n";
        return write([](Connection& self) { self.finishResponse(); });
      }
      return finishResponse();
    }
    std::size_t size = response_.pieceSize ? response_.pieceSize : defaultPieceSize;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, bodyLimit_ - sent_));
    std::string piece = nextBytes(size);
    const std::uint64_t before = sent_;
    // Advanced before the piece is moved into out_ below, after which its size can no longer be
    // relied on.
    sent_ += piece.size();
    // A chunk is its length in hexadecimal, a line break, the data and another line break: 255
    // bytes start with "ff".
    out_ = chunked ? hex(piece.size()) + "\r\n" + piece + "\r\n" : std::move(piece);
    // No pause follows the last piece, so the response finishes as soon as that piece is written.
    bool paced = response_.pieceSize > 0 && response_.pause.count() > 0 && sent_ < bodyLimit_;
    write([paced, count = sent_ - before](Connection& self) {
      // Counted only when the write has succeeded, so a piece that failed to go out is not
      // included.
      self.server_.bodyBytesSent += count;
      paced ? self.pauseThenSend() : self.sendPiece();
    });
  }

  std::string nextBytes(std::size_t size) {
    if (!bodyStream_) return response_.body.substr(static_cast<std::size_t>(sent_), size);
    std::string piece(size, '\0');
    bodyStream_->read(piece.data(), static_cast<std::streamsize>(size));
    // A file read can come up short, so the piece is cut to what was read. The stream keeps its
    // own position, which advances in step with sent_.
    piece.resize(static_cast<std::size_t>(bodyStream_->gcount()));
    return piece;
  }

  void pauseThenSend() {
    timer_.expires_after(response_.pause);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->sendPiece();
    });
  }

  void cutOff() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void finishResponse() {
    bool closes =
        response_.framing == HttpTestServer::Response::Framing::closeDelimited || !keepAlive_;
    if (closes) {
      beast::error_code ignored;
      // Closing only the sending side marks the end for the client. No new operation starts after
      // this, so the connection object then goes away and closes the socket.
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    readHeader();
  }

  template <class Next>
  void write(Next next) {
    // The buffer refers to out_ without copying it, so out_ must not change until the write
    // completes. That holds because one write runs at a time and the next step starts from its
    // callback.
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), next](beast::error_code ec, std::size_t) {
                        if (!ec) next(*self);
                      });
  }

  tcp::socket socket_;
  // Connections live only in pending callbacks, and the server joins its threads before this state
  // is destroyed.
  HttpTestServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> headerParser_;
  std::optional<http::request_parser<http::string_body>> stringParser_;
  std::optional<http::request_parser<http::file_body>> fileParser_;
  HttpTestServer::Request request_;
  bool keepAlive_ = true;
  std::uint64_t bodyLeft_ = 0;
  bool discarding_ = false;  // the body is counted only
  const std::uint64_t number_;
  std::string chunk_;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> bodyOut_{nullptr, &std::fclose};
  HttpTestServer::Response response_;
  std::unique_ptr<std::ifstream> bodyStream_;
  std::uint64_t bodySize_ = 0;
  std::uint64_t bodyLimit_ = 0;
  std::uint64_t sent_ = 0;
  std::string out_;
  char idleByte_[1] = {};
  // Uses the socket's executor, so it must be declared after the socket, and its callbacks run on
  // the same strand.
  asio::steady_timer timer_{socket_.get_executor()};
};

}  // namespace

void HttpTestServer::Impl::accept() {
  // Each connection gets its own strand, so its callbacks never run at the same time on two of the
  // threads and its members need no lock.
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    // As real servers do: a response's header and body go out in separate writes, which Nagle's
    // algorithm would hold back for the client's delayed ACK on a reused connection (40 ms).
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(std::move(socket), *this)->readHeader();
    // Each accept takes one socket, so it is started again here; after an error the loop ends.
    accept();
  });
}

HttpTestServer::Response HttpTestServer::Impl::answer(const Request& request) {
  Handler handler;
  {
    // The handler is copied out and called without the lock, so a slow one does not hold up other
    // connections and it may itself call methods that take the mutex.
    std::lock_guard lock(mutex);
    auto found = routes.find(request.path);
    if (found != routes.end()) handler = found->second;
  }
  if (!handler) return Response::text(404, "Not Found");
  try {
    return handler(request);
  } catch (const std::exception& error) {
    return Response::text(500, error.what());
  }
}

// --- The server --------------------------------------------------------------------------------

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free port, which is read back after binding, so several servers
  // can run side by side.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  port_ = impl_->acceptor.local_endpoint().port();
  // The first accept must be pending before the threads start, because run returns at once when
  // there is no work.
  impl_->accept();
  for (int i = 0; i < serverThreads; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] { impl->io.run(); });
  }
}

HttpTestServer::~HttpTestServer() {
  // Stopping makes run return without waiting for open connections, though a handler already
  // running finishes first. The joins must come before the state is destroyed, as the threads use
  // it.
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
}

void HttpTestServer::route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any earlier handler for the same path, from the next request on.
  impl_->routes[std::move(path)] = std::move(handler);
}

void HttpTestServer::route(std::string path, Response response) {
  route(std::move(path), [response = std::move(response)](const Request&) { return response; });
}

void HttpTestServer::discardBodies(bool discard) {
  impl_->discardBodies = discard;
}

void HttpTestServer::streamBodiesTo(std::string directory, std::uint64_t aboveBytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->bodyDirectory = std::move(directory);
  impl_->bodyThreshold = aboveBytes;
}

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t HttpTestServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

std::uint64_t HttpTestServer::bodyBytesSent() const {
  return impl_->bodyBytesSent.load();
}

bool HttpTestServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The count is a total since the server started, not the number of new requests, so a call
  // returns true at once if enough came earlier. On a timeout it returns false.
  return impl_->requestArrived.wait_for(lock, timeout,
                                        [&] { return impl_->requests.size() >= count; });
}

bool HttpTestServer::waitForSilencesEnded(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->requestArrived.wait_for(lock, timeout,
                                        [&] { return impl_->silencesEnded >= count; });
}

int HttpTestServer::closedPort() {
  asio::io_context io;
  // Binding to port 0 finds a port that is free at this moment. Once it is closed, connecting to
  // it is refused as long as nothing else binds it.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

}  // namespace mev::testing
