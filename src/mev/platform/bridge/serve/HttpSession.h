#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/bridge/serve/FrameStream.h"
#include "mev/platform/bridge/serve/MessageBudget.h"
#include "mev/platform/bridge/serve/SendWindow.h"
#include "mev/platform/bridge/serve/ServeContext.h"

namespace mev::platform::bridge {

/// One HTTP connection of the browser server: answers GET and HEAD for files of the web
/// application, refuses what the access policy does not allow with 403, hands a valid
/// WebSocket upgrade of "/bridge" over to a `WebSocketSession` with its channel, and carries
/// the byte calls of a page that named itself ("page=") to that page's channel.
///
///   GET / (Host 127.0.0.1:PORT)                     => 200 index.html
///   GET / (Host attacker.example:PORT)              => 403
///   GET /bridge?token=T, Origin http://127.0.0.1:PORT, Upgrade: websocket => 101, a channel
///   GET /bridge?token=T&page=P, ... Upgrade          => 101, a channel named P (409 while
///                                                      another socket of P is open)
///   GET /bridge?token=wrong, or a foreign Origin    => 403
///   POST /bridge/call?token=T&page=P, a binary message as the body => 200, its answer
///   POST /bridge/call for no open page P            => 404
///
/// A byte call's body is a binary message as the page would send it over its socket (the
/// header's length, the JSON call, its bytes; a call without bytes is its header alone); its
/// room in the server's `MessageBudget` is held before a byte of it is read, and it reaches the
/// page's inbox like a binary frame. The response body is the call's first answer in the same
/// format: a binary answer as it is, a text answer as its length (4 bytes, big-endian) and the
/// text. A body whose answer could name no call (no header, no callbackId) is answered here,
/// with a protocol error and status 400, and reaches no page.
///
/// A request (the next one on a kept-alive connection, too) must arrive whole within the
/// context's request timeout, or the connection is closed; a byte call's body only must not
/// pause that long. The answer may take as long as the call does.
///
/// Thread rules: runs on the server's I/O thread only.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  /// `slot` is the connection's place among the server's open connections; an upgrade hands it
  /// on to the WebSocket.
  HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServeContext> context,
              std::shared_ptr<void> slot = nullptr);

  void run();
  /// Drops the connection at once (server shutdown, or the page of its call has gone).
  void abort();

  /// The answer to the byte call this connection waits for, counted in `window` (its page's),
  /// out again once written or dropped. Either is dropped when no call waits here.
  void answer(std::string message, std::shared_ptr<SendWindow> window);
  void answerStreamed(std::shared_ptr<FrameStream> stream, std::shared_ptr<SendWindow> window);

 private:
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;
  using HeaderParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
  using CallParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void readRequest();
  void onHeader(boost::beast::error_code ec);
  void onRead(boost::beast::error_code ec, std::size_t bytes);
  void handle(Request request);
  void upgrade(Request request);
  boost::beast::http::message_generator fileResponse(const Request& request);
  void send(boost::beast::http::message_generator response, bool keepAlive);

  std::shared_ptr<WebSocketSession> livePage(std::string_view page) const;
  // A byte call, in the order of its steps.
  void beginCall();
  void refuseCall(boost::beast::http::status status, std::string text);
  void onRoom(MessageBudget::Reservation room);
  void readCallBody();
  void onCallBody(boost::beast::error_code ec);
  void deliverCall();
  void answerHere(std::string message);
  void writeAnswerBlock();
  void onAnswerWrite(boost::beast::error_code ec, std::size_t bytes);
  void endAnswer();
  void dropAnswer();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<HeaderParser> parser_;
  std::shared_ptr<ServeContext> context_;
  std::shared_ptr<void> slot_;

  // The byte call read or answered, if any.
  std::optional<CallParser> callParser_;
  unsigned callVersion_ = 11;
  bool callKeepAlive_ = false;
  std::string callPage_;
  MessageBudget::Reservation callRoom_;
  std::shared_ptr<MessageBudget::Request> roomRequest_;
  // No operation holds the session while its call waits for room or for its answer.
  std::shared_ptr<HttpSession> heldSelf_;
  bool awaitingAnswer_ = false;
  boost::beast::http::status answerStatus_ = boost::beast::http::status::ok;
  // The answer being written: the response's head, then its text or its stream's blocks.
  std::shared_ptr<SendWindow> answerWindow_;
  std::shared_ptr<FrameStream> answerStream_;
  std::string answerHead_;
  std::string answerText_;
  std::string answerBlock_;
  std::uint64_t answerLeft_ = 0;
  bool writing_ = false;
  bool aborted_ = false;
};

}  // namespace mev::platform::bridge
