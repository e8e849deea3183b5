#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "ChannelInbox.h"

namespace mev::platform::bridge {

/// One accepted WebSocket on the bridge path: reads text frames into its channel's inbox and
/// writes queued messages, one frame each, in the order they were queued.
///
/// Thread rules: every member runs on the server's I/O thread. The session is owned by its own
/// pending operations; others hold it weakly, so a closed page leaves nothing to write to.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  /// Largest incoming message: a 100 MB file travels as about 134 MB of base64 text.
  static constexpr std::size_t maxMessageBytes = std::size_t{512} << 20;

  WebSocketSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ChannelInbox> inbox);

  /// Completes the upgrade of `request`; `onOpen` runs once the handshake has succeeded.
  void accept(boost::beast::http::request<boost::beast::http::empty_body> request,
              std::function<void()> onOpen);
  /// Queues one message; dropped once the session is closing or closed.
  void write(std::string message);
  /// Closes with a close frame after the queued messages are written.
  void close();
  /// Drops the connection at once (server shutdown).
  void abort();

 private:
  void onAccept(boost::beast::error_code ec);
  void readNext();
  void onRead(boost::beast::error_code ec, std::size_t bytes);
  void writeNext();
  void onWrite(boost::beast::error_code ec, std::size_t bytes);
  void sendClose();
  void finish();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<ChannelInbox> inbox_;
  std::function<void()> onOpen_;
  std::deque<std::string> outbox_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool finished_ = false;
};

}  // namespace mev::platform::bridge
