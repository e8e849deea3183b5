#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>

#include "mev/platform/bridge/serve/ServeContext.h"

namespace mev::platform::bridge {

/// One HTTP connection of the browser server: answers GET and HEAD for files of the web
/// application, refuses what the access policy does not allow with 403, and hands a valid
/// WebSocket upgrade of "/bridge" over to a `WebSocketSession` with its channel.
///
///   GET / (Host 127.0.0.1:PORT)                     => 200 index.html
///   GET / (Host attacker.example:PORT)              => 403
///   GET /bridge?token=T, Origin http://127.0.0.1:PORT, Upgrade: websocket => 101, a channel
///   GET /bridge?token=wrong, or a foreign Origin    => 403
///
/// A request (the next one on a kept-alive connection, too) must arrive whole within the
/// context's request timeout, or the connection is closed.
///
/// Thread rules: runs on the server's I/O thread only.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  /// `slot` is the connection's place among the server's open connections; an upgrade hands it
  /// on to the WebSocket.
  HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServeContext> context,
              std::shared_ptr<void> slot = nullptr);

  void run();
  /// Drops the connection at once (server shutdown).
  void abort();

 private:
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;

  void readRequest();
  void onRead(boost::beast::error_code ec, std::size_t bytes);
  void handle(Request request);
  void upgrade(Request request);
  boost::beast::http::message_generator fileResponse(const Request& request);
  void send(boost::beast::http::message_generator response, bool keepAlive);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  std::shared_ptr<ServeContext> context_;
  std::shared_ptr<void> slot_;
};

}  // namespace mev::platform::bridge
