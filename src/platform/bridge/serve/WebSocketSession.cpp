#include "WebSocketSession.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/version.hpp>

namespace mev::platform::bridge {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;

WebSocketSession::WebSocketSession(boost::asio::ip::tcp::socket socket,
                                   std::shared_ptr<ChannelInbox> inbox)
    : ws_(std::move(socket)), inbox_(std::move(inbox)) {}

void WebSocketSession::accept(http::request<http::empty_body> request,
                              std::function<void()> onOpen) {
  onOpen_ = std::move(onOpen);
  beast::get_lowest_layer(ws_).expires_never();
  // Pings keep an idle page's connection alive and end one whose page is gone.
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "mev-app"); }));
  ws_.read_message_max(maxMessageBytes);
  // One frame per message, as the protocol has it; the server does not mask, so large messages
  // go out without an extra copy.
  ws_.auto_fragment(false);
  ws_.async_accept(request,
                   [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
}

void WebSocketSession::onAccept(beast::error_code ec) {
  if (ec) {
    finish();
    return;
  }
  open_ = true;
  if (auto onOpen = std::move(onOpen_)) onOpen();
  readNext();
  writeNext();
}

void WebSocketSession::readNext() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
    self->onRead(ec, bytes);
  });
}

void WebSocketSession::onRead(beast::error_code ec, std::size_t) {
  if (ec) {
    finish();
    return;
  }
  inbox_->push(beast::buffers_to_string(buffer_.data()));
  buffer_.consume(buffer_.size());
  // Give back the memory of a large message instead of holding it for the socket's life.
  if (buffer_.capacity() > (std::size_t{1} << 20)) buffer_.shrink_to_fit();
  readNext();
}

void WebSocketSession::write(std::string message) {
  if (closing_ || finished_) return;
  outbox_.push_back(std::move(message));
  writeNext();
}

void WebSocketSession::writeNext() {
  if (!open_ || writing_ || finished_) return;
  if (outbox_.empty()) {
    if (closing_) sendClose();
    return;
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(boost::asio::buffer(outbox_.front()),
                  [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                    self->onWrite(ec, bytes);
                  });
}

void WebSocketSession::onWrite(beast::error_code ec, std::size_t) {
  writing_ = false;
  outbox_.pop_front();
  if (finished_) outbox_.clear();
  if (ec) {
    finish();
    return;
  }
  writeNext();
}

void WebSocketSession::close() {
  if (closing_ || finished_) return;
  closing_ = true;
  writeNext();
}

void WebSocketSession::sendClose() {
  if (closeSent_ || !ws_.is_open()) return;
  closeSent_ = true;
  ws_.async_close(websocket::close_code::normal,
                  [self = shared_from_this()](beast::error_code) { self->finish(); });
}

void WebSocketSession::abort() {
  closing_ = true;
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                 ignored);
  beast::get_lowest_layer(ws_).close();
}

void WebSocketSession::finish() {
  if (finished_) return;
  finished_ = true;
  // A buffer being written must stay until its write completes (`onWrite` clears the rest).
  if (!writing_) outbox_.clear();
  inbox_->finish();
  beast::get_lowest_layer(ws_).close();
}

}  // namespace mev::platform::bridge
