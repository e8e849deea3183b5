#include "mev/platform/bridge/serve/WebSocketSession.h"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/version.hpp>
#include <limits>

#include "mev/platform/bridge/serve/HttpSession.h"

namespace mev::platform::bridge {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;

namespace {

// Bytes asked of the socket per read: a long message arrives in pieces of this size.
constexpr std::size_t readPiece = std::size_t{1} << 20;

// The header of an unmasked text (or binary) frame that holds a whole message of `length` bytes
// (RFC 6455, 5.2): FIN and the opcode, then the length in 7, 7+16 or 7+64 bits.
std::string frameHeader(std::uint64_t length, bool binary) {
  std::string header(1, static_cast<char>(binary ? 0x82 : 0x81));
  int lengthBytes = 0;
  if (length < 126) {
    header.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    header.push_back(static_cast<char>(126));
    lengthBytes = 2;
  } else {
    header.push_back(static_cast<char>(127));
    lengthBytes = 8;
  }
  for (int shift = 8 * (lengthBytes - 1); shift >= 0; shift -= 8) {
    header.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  return header;
}

}  // namespace

WebSocketSession::WebSocketSession(boost::asio::ip::tcp::socket socket,
                                   std::shared_ptr<ChannelInbox> inbox,
                                   std::shared_ptr<SendWindow> window,
                                   std::shared_ptr<MessageBudget> budget, Limits limits,
                                   std::shared_ptr<void> slot, std::shared_ptr<HttpReplies> replies)
    : ws_(std::move(socket)),
      inbox_(std::move(inbox)),
      window_(std::move(window)),
      budget_(std::move(budget)),
      limits_(limits),
      slot_(std::move(slot)),
      replies_(std::move(replies)) {}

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
  if (readPaused_ || roomRequest_ || finished_) return;
  if (!reserveAhead()) return;
  ws_.async_read_some(buffer_, readPiece,
                      [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                        self->onRead(ec, bytes);
                      });
}

// Holds room for what the next read brings: the rest of the frame being read (its header tells
// its length), or a byte when none is known; a new message only needs the budget not to be full.
// False when reading waits for that room.
bool WebSocketSession::reserveAhead() {
  if (discarding_) return true;
  const bool newMessage = ws_.is_message_done();
  std::uint64_t wanted = newMessage ? 0 : buffer_.size() + ws_.read_size_hint(1);
  if (!newMessage && reserved_.bytes() >= wanted) return true;
  auto onGranted = [weak = weak_from_this(),
                    executor = ws_.get_executor()](MessageBudget::Reservation room) {
    boost::asio::post(executor, [weak, room = std::move(room)]() mutable {
      if (auto self = weak.lock()) self->onRoom(std::move(room));
    });
  };
  auto room = budget_->reserve(this, wanted - reserved_.bytes(), reserved_.bytes(),
                               std::move(onGranted), roomRequest_);
  if (room) {
    reserved_.merge(std::move(*room));
    return true;
  }
  // No operation holds the session while it waits for room: it holds itself.
  pausedSelf_ = shared_from_this();
  return false;
}

void WebSocketSession::onRead(beast::error_code ec, std::size_t) {
  if (ec) {
    finish();
    return;
  }
  // A frame whose header alone puts the message over the limit is dropped from here on.
  std::uint64_t ahead = ws_.is_message_done() ? 0 : ws_.read_size_hint(1);
  if (!discarding_ && (buffer_.size() > limits_.maxMessageBytes ||
                       buffer_.size() + ahead > limits_.maxMessageBytes + 1)) {
    discarding_ = true;
    discarded_ = 0;
    reserved_ = {};
  }
  if (discarding_) {
    discarded_ += buffer_.size();
    buffer_.consume(buffer_.size());
  } else {
    holdArrived();
  }
  if (ws_.is_message_done() && !takeMessage()) {
    // No operation holds the session while it waits for room: it holds itself.
    readPaused_ = true;
    pausedSelf_ = shared_from_this();
    return;
  }
  readNext();
}

// Bytes that came beyond the room held (a first piece, more than a frame said) are held now,
// room or not: they are in memory already.
void WebSocketSession::holdArrived() {
  if (buffer_.size() > reserved_.bytes()) {
    reserved_.merge(budget_->take(buffer_.size() - reserved_.bytes()));
  }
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
    std::string message = beast::buffers_to_string(buffer_.data());
    room = ws_.got_binary() ? inbox_->pushBinary(std::move(message), std::move(reserved_))
                            : inbox_->push(std::move(message), std::move(reserved_));
    reserved_ = {};
    buffer_.consume(buffer_.size());
  }
  // Give back the memory of a large message instead of holding it for the socket's life.
  if (buffer_.capacity() > (std::size_t{1} << 20)) buffer_.shrink_to_fit();
  return room;
}

void WebSocketSession::resumeReading() {
  if (!readPaused_ || finished_) return;
  readPaused_ = false;
  resumeIfUnpaused();
}

void WebSocketSession::onRoom(MessageBudget::Reservation room) {
  if (!roomRequest_ || finished_) return;
  roomRequest_.reset();
  reserved_.merge(std::move(room));
  resumeIfUnpaused();
}

void WebSocketSession::resumeIfUnpaused() {
  if (readPaused_ || roomRequest_) return;
  auto self = std::move(pausedSelf_);
  readNext();
}

void WebSocketSession::write(std::string message) {
  if (closing_ || finished_) {
    window_->leave(message.size());
    return;
  }
  outbox_.push_back({std::move(message), nullptr});
  writeNext();
}

void WebSocketSession::writeStreamed(std::shared_ptr<FrameStream> stream) {
  Outgoing message{{}, std::move(stream)};
  if (closing_ || finished_) {
    drop(message);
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
  if (outbox_.front().stream) {
    writeStreamBlock();
    return;
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(boost::asio::buffer(outbox_.front().text),
                  [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                    self->onWrite(ec, bytes);
                  });
}

void WebSocketSession::onWrite(beast::error_code ec, std::size_t) {
  writing_ = false;
  window_->leave(outbox_.front().text.size());
  outbox_.pop_front();
  if (finished_) dropOutbox();
  if (ec) {
    finish();
    return;
  }
  writeNext();
}

// The next block of the streamed message in front, once its sender has handed it over.
void WebSocketSession::writeStreamBlock() {
  FrameStream& stream = *outbox_.front().stream;
  auto onReady = [weak = weak_from_this(), executor = ws_.get_executor()] {
    boost::asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->writeNext();
    });
  };
  switch (stream.next(streamBlock_, std::move(onReady))) {
    case FrameStream::Next::waiting:
      return;
    case FrameStream::Next::end:
      endStream();
      return;
    case FrameStream::Next::block:
      break;
  }
  if (!heldTimeout_) {
    // No ping may go out inside the frame: the idle timeout waits until it is complete.
    websocket::stream_base::timeout timeout;
    ws_.get_option(timeout);
    heldTimeout_ = timeout;
    timeout.idle_timeout = websocket::stream_base::none();
    ws_.set_option(timeout);
    frameHeader_ = frameHeader(stream.length(), stream.binary());
  }
  writing_ = true;
  std::array<boost::asio::const_buffer, 2> pieces{boost::asio::buffer(frameHeader_),
                                                  boost::asio::buffer(streamBlock_)};
  boost::asio::async_write(
      beast::get_lowest_layer(ws_), pieces,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onStreamWrite(ec); });
}

void WebSocketSession::onStreamWrite(beast::error_code ec) {
  writing_ = false;
  frameHeader_.clear();
  window_->leave(streamBlock_.size());
  outbox_.front().stream->recycle(std::move(streamBlock_));
  streamBlock_ = std::string();
  if (finished_) dropOutbox();
  if (ec) {
    finish();
    return;
  }
  writeNext();
}

// A sender that stopped early (its page's window closed) leaves a frame shorter than its
// header says; the session is ending then, and the connection goes with it.
void WebSocketSession::endStream() {
  if (heldTimeout_) {
    ws_.set_option(*heldTimeout_);
    heldTimeout_.reset();
  }
  window_->leave(0);
  outbox_.pop_front();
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
  if (readPaused_ || roomRequest_) finish();
}

void WebSocketSession::finish() {
  if (finished_) return;
  finished_ = true;
  auto self = std::move(pausedSelf_);
  budget_->withdraw(this, roomRequest_);
  reserved_ = {};
  window_->close();
  // The page's byte calls on HTTP connections can have no answer now.
  if (replies_) {
    for (auto& weak : replies_->close()) {
      if (auto waiting = weak.lock()) waiting->abort();
    }
  }
  // A buffer being written must stay until its write completes (`onWrite` drops the rest).
  if (!writing_) dropOutbox();
  inbox_->finish();
  beast::get_lowest_layer(ws_).close();
}

void WebSocketSession::dropOutbox() {
  for (Outgoing& message : outbox_) drop(message);
  outbox_.clear();
}

void WebSocketSession::drop(Outgoing& message) {
  if (!message.stream) {
    window_->leave(message.text.size());
    return;
  }
  message.stream->abandon([this](std::size_t bytes) { window_->leave(bytes); });
  window_->leave(0);
}

}  // namespace mev::platform::bridge
