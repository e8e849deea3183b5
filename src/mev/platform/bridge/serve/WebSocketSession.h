#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mev/platform/bridge/serve/ChannelInbox.h"
#include "mev/platform/bridge/serve/FrameStream.h"
#include "mev/platform/bridge/serve/HttpReplies.h"
#include "mev/platform/bridge/serve/MessageBudget.h"
#include "mev/platform/bridge/serve/SendWindow.h"

namespace mev::platform::bridge {

/// One accepted WebSocket on the bridge path: reads text and binary frames into its channel's inbox
/// and writes queued messages, one frame each, in the order they were queued.
///
/// Reading pauses while the inbox is full and goes on when it has room. A message above
/// `maxMessageBytes` is read on and dropped piece by piece, never held whole, and the inbox gets
/// its length instead; the connection goes on.
/// The message being read holds room in the server's `MessageBudget`: the rest of its frame once
/// the frame's header has been read, and whatever arrives beyond that. Reading waits while the
/// budget has none; the room goes to the inbox with the message.
/// Every message written or dropped is counted out of the channel's `SendWindow`, which is
/// closed when the session ends, so that no sender waits for a page that has gone.
/// A streamed message (`FrameStream`) is written as one text frame of its known length, block by
/// block as its sender hands them over: the frame header and the blocks go straight to the TCP
/// stream (a server frame is not masked), and the idle timeout's keep-alive pings are held back
/// until the frame is complete, so that no control frame lands inside it.
///
/// Thread rules: every member runs on the server's I/O thread. The session is owned by its own
/// pending operations; others hold it weakly, so a closed page leaves nothing to write to.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  struct Limits {
    std::uint64_t maxMessageBytes;
    /// For the upgrade's answer to be written.
    std::chrono::steady_clock::duration handshakeTimeout;
  };

  /// `slot` is the connection's place among the server's open connections, held for as long
  /// as the session lives. `replies` are the page's byte calls waiting on HTTP connections
  /// (none for a page without an id); they are dropped when the session ends.
  WebSocketSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ChannelInbox> inbox,
                   std::shared_ptr<SendWindow> window, std::shared_ptr<MessageBudget> budget,
                   Limits limits, std::shared_ptr<void> slot = nullptr,
                   std::shared_ptr<HttpReplies> replies = nullptr);

  /// Completes the upgrade of `request`; `onOpen` runs once the handshake has succeeded.
  void accept(boost::beast::http::request<boost::beast::http::empty_body> request,
              std::function<void()> onOpen);
  /// Queues one message; dropped once the session is closing or closed.
  void write(std::string message);
  /// Queues one streamed message, counted in the window with no bytes of its own (its blocks
  /// are counted one by one); abandoned once the session is closing or closed.
  void writeStreamed(std::shared_ptr<FrameStream> stream);
  /// Closes with a close frame after the queued messages are written.
  void close();
  /// Drops the connection at once (server shutdown).
  void abort();

  /// Open, and not closing: the page may still make calls.
  bool isOpen() const { return open_ && !closing_ && !finished_; }
  bool hasFinished() const { return finished_; }
  const std::shared_ptr<ChannelInbox>& inbox() const { return inbox_; }
  const std::shared_ptr<HttpReplies>& replies() const { return replies_; }

 private:
  /// A queued message: its text, or the stream of a streamed one.
  struct Outgoing {
    std::string text;
    std::shared_ptr<FrameStream> stream;
  };

  void onAccept(boost::beast::error_code ec);
  void readNext();
  bool reserveAhead();
  void onRead(boost::beast::error_code ec, std::size_t bytes);
  void holdArrived();
  bool takeMessage();
  void resumeReading();
  void onRoom(MessageBudget::Reservation room);
  void resumeIfUnpaused();
  void writeNext();
  void onWrite(boost::beast::error_code ec, std::size_t bytes);
  void writeStreamBlock();
  void onStreamWrite(boost::beast::error_code ec);
  void endStream();
  void drop(Outgoing& message);
  void sendClose();
  void finish();
  void dropOutbox();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<ChannelInbox> inbox_;
  std::shared_ptr<SendWindow> window_;
  std::shared_ptr<MessageBudget> budget_;
  const Limits limits_;
  std::shared_ptr<void> slot_;
  std::shared_ptr<HttpReplies> replies_;
  std::shared_ptr<WebSocketSession> pausedSelf_;
  std::function<void()> onOpen_;
  std::deque<Outgoing> outbox_;
  // The block of the streamed message being written, and the frame header before its first.
  std::string streamBlock_;
  std::string frameHeader_;
  // The idle timeout while a streamed frame is written without it.
  std::optional<boost::beast::websocket::stream_base::timeout> heldTimeout_;
  // The message being read is above the limit: its bytes are counted and dropped.
  bool discarding_ = false;
  std::uint64_t discarded_ = 0;
  // The room held for the message being read, and the request for more while reading waits.
  MessageBudget::Reservation reserved_;
  std::shared_ptr<MessageBudget::Request> roomRequest_;
  bool readPaused_ = false;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool finished_ = false;
};

}  // namespace mev::platform::bridge
