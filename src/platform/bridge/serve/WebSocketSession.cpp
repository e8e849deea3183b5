#include "WebSocketSession.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/version.hpp>
#include <limits>

namespace mev::platform::bridge {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;

namespace {

// Bytes asked of the socket per read: a long message arrives in pieces of this size.
constexpr std::size_t readPiece = std::size_t{1} << 20;

}  // namespace

WebSocketSession::WebSocketSession(boost::asio::ip::tcp::socket socket,
                                   std::shared_ptr<ChannelInbox> inbox,
                                   std::shared_ptr<SendWindow> window, Limits limits,
                                   std::shared_ptr<void> slot)
    : ws_(std::move(socket)),
      inbox_(std::move(inbox)),
      window_(std::move(window)),
      limits_(limits),
      slot_(std::move(slot)) {}

void WebSocketSession::accept(http::request<http::empty_body> request,
                              std::function<void()> onOpen) {
  onOpen_ = std::move(onOpen);
  beast::get_lowest_layer(ws_).expires_never();
  // Pings keep an idle page's connection alive and end one whose page is gone.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.handshake_timeout = limits_.handshakeTimeout;
  ws_.set_option(timeouts);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "mev-app"); }));
  // The limit is kept here, piece by piece, so that a longer message is dropped, not fatal.
  ws_.read_message_max(std::numeric_limits<std::uint64_t>::max());
  // One frame per message, as the protocol has it; the server does not mask, so large messages
  // go out without an extra copy.
  ws_.auto_fragment(false);
  // A full inbox pauses reading; the page's calling thread resumes it from its dispatcher.
  inbox_->setRoomHandler([weak = weak_from_this(), executor = ws_.get_executor()] {
    boost::asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->resumeReading();
    });
  });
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
  if (readPaused_ || finished_) return;
  ws_.async_read_some(buffer_, readPiece,
                      [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                        self->onRead(ec, bytes);
                      });
}

void WebSocketSession::onRead(beast::error_code ec, std::size_t) {
  if (ec) {
    finish();
    return;
  }
  if (!discarding_ && buffer_.size() > limits_.maxMessageBytes) {
    discarding_ = true;
    discarded_ = 0;
  }
  if (discarding_) {
    discarded_ += buffer_.size();
    buffer_.consume(buffer_.size());
  }
  if (ws_.is_message_done() && !takeMessage()) {
    // No operation holds the session while it waits for room: it holds itself.
    readPaused_ = true;
    pausedSelf_ = shared_from_this();
    return;
  }
  readNext();
}

// Hands the complete message (or the length of a dropped one) to the inbox; false when the
// inbox is full.
bool WebSocketSession::takeMessage() {
  bool room;
  if (discarding_) {
    room = inbox_->pushOversize(discarded_, limits_.maxMessageBytes);
    discarding_ = false;
    discarded_ = 0;
  } else {
    room = inbox_->push(beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
  }
  // Give back the memory of a large message instead of holding it for the socket's life.
  if (buffer_.capacity() > (std::size_t{1} << 20)) buffer_.shrink_to_fit();
  return room;
}

void WebSocketSession::resumeReading() {
  if (!readPaused_ || finished_) return;
  readPaused_ = false;
  auto self = std::move(pausedSelf_);
  readNext();
}

void WebSocketSession::write(std::string message) {
  if (closing_ || finished_) {
    window_->leave(message.size());
    return;
  }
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
  window_->leave(outbox_.front().size());
  outbox_.pop_front();
  if (finished_) dropOutbox();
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
  // A paused session has no read to fail: it ends here.
  if (readPaused_) finish();
}

void WebSocketSession::finish() {
  if (finished_) return;
  finished_ = true;
  auto self = std::move(pausedSelf_);
  window_->close();
  // A buffer being written must stay until its write completes (`onWrite` drops the rest).
  if (!writing_) dropOutbox();
  inbox_->finish();
  beast::get_lowest_layer(ws_).close();
}

void WebSocketSession::dropOutbox() {
  for (const std::string& message : outbox_) window_->leave(message.size());
  outbox_.clear();
}

}  // namespace mev::platform::bridge
