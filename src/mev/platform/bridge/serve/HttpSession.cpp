#include "mev/platform/bridge/serve/HttpSession.h"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <limits>

#include "mev/platform/bridge/IncomingMessage.h"
#include "mev/platform/bridge/ProtocolMessage.h"
#include "mev/platform/bridge/serve/HttpReplies.h"
#include "mev/platform/bridge/serve/WebSocketChannel.h"
#include "mev/platform/bridge/serve/WebSocketSession.h"

namespace mev::platform::bridge {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// For an answer to be written; the request has had its own limit.
constexpr std::chrono::seconds responseTimeout{30};
// A page's byte calls, answered in the body of the response.
constexpr std::string_view callRoute = "/bridge/call";
// The buffer a byte call's body is read through.
constexpr std::size_t bodyReadRoom = std::size_t{1} << 20;

/// Headers every answer carries: nothing is cached (pages carry the token), nothing is sniffed,
/// and the token in the address never leaves in a Referer.
template <class Body>
void setCommonHeaders(http::response<Body>& response) {
  response.set(http::field::server, "mev-app");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
}

http::message_generator textResponse(http::status status, unsigned version, bool keepAlive,
                                     std::string text) {
  http::response<http::string_body> response{status, version};
  setCommonHeaders(response);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  if (status == http::status::method_not_allowed) response.set(http::field::allow, "GET, HEAD");
  response.keep_alive(keepAlive);
  response.body() = std::move(text) + "\n";
  response.prepare_payload();
  return response;
}

// The head of a response whose body is a message of the bridge, `length` bytes, written as it
// is produced.
std::string answerHead(http::status status, unsigned version, bool keepAlive,
                       std::uint64_t length) {
  std::string head = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(static_cast<unsigned>(status));
  head += " ";
  head += http::obsolete_reason(status);
  head +=
      "\r\nServer: mev-app\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: " +
      std::to_string(length) + "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  if (keepAlive && version == 10) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

// A text message in the binary format: its length (4 bytes, big-endian), then the text.
std::string lengthPrefix(std::uint64_t length) {
  std::uint32_t clipped = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(length, std::numeric_limits<std::uint32_t>::max()));
  std::string prefix(4, '\0');
  for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>((clipped >> (24 - 8 * i)) & 0xFF);
  return prefix;
}

std::string protocolErrorText(std::string_view message) {
  std::string text;
  ProtocolMessage::protocolError(text, message, std::nullopt);
  return text;
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServeContext> context,
                         std::shared_ptr<void> slot)
    : stream_(std::move(socket)), context_(std::move(context)), slot_(std::move(slot)) {}

void HttpSession::run() {
  readRequest();
}

void HttpSession::abort() {
  aborted_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
  context_->messageBudget->withdraw(this, roomRequest_);
  callRoom_ = {};
  // A write in flight completes with an error, and drops the answer then.
  if (!writing_) dropAnswer();
}

void HttpSession::readRequest() {
  parser_.emplace();
  parser_->header_limit(16 * 1024);
  // Only a byte call may have a body, checked against its own limit once its route is known;
  // any other body is refused by the empty body it would be read into.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  stream_.expires_after(context_->requestTimeout);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

void HttpSession::onHeader(beast::error_code ec) {
  if (ec) {
    stream_.close();
    return;
  }
  const Request& request = parser_->get();
  if (request.method() == http::verb::post && targetPath(request.target()) == callRoute) {
    beginCall();
    return;
  }
  if (parser_->is_done()) {
    handle(parser_->release());
    return;
  }
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                     self->onRead(ec, bytes);
                   });
}

void HttpSession::onRead(beast::error_code ec, std::size_t) {
  if (ec) {
    // End of stream, timeout, a malformed request or one with a body: drop the connection.
    stream_.close();
    return;
  }
  handle(parser_->release());
}

void HttpSession::handle(Request request) {
  const AccessPolicy& policy = context_->policy;
  unsigned version = request.version();
  bool keepAlive = request.keep_alive();
  if (!policy.allowsHost(request[http::field::host])) {
    send(textResponse(http::status::forbidden, version, false, "Forbidden host"), false);
    return;
  }
  std::string_view target = request.target();
  if (targetPath(target) == "/bridge") {
    if (!policy.allowsBridgeTarget(target) || !policy.allowsOrigin(request[http::field::origin])) {
      send(textResponse(http::status::forbidden, version, false, "Forbidden"), false);
    } else if (!websocket::is_upgrade(request)) {
      send(textResponse(http::status::bad_request, version, false, "WebSocket only"), false);
    } else if (auto page = targetPage(target); page && page->empty()) {
      send(textResponse(http::status::bad_request, version, false, "Bad page id"), false);
    } else if (page && livePage(*page)) {
      send(textResponse(http::status::conflict, version, false, "The page is open already"), false);
    } else {
      upgrade(std::move(request));
    }
    return;
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    send(textResponse(http::status::method_not_allowed, version, keepAlive, "Method not allowed"),
         keepAlive);
    return;
  }
  send(fileResponse(request), keepAlive);
}

// Each page gets a serial queue of its own, on a pool with a thread for every page that may be
// open, so that a page whose calls wait (it does not read its results) holds back no other page.
void HttpSession::upgrade(Request request) {
  stream_.expires_never();
  auto dispatcher = std::make_shared<exec::SerialQueue>(context_->pages);
  context_->dispatchers.push_back(dispatcher);
  auto inbox = std::make_shared<ChannelInbox>(dispatcher);
  auto window = std::make_shared<SendWindow>();
  // A page that named itself may send its byte calls over HTTP too.
  std::optional<std::string_view> page = targetPage(request.target());
  auto replies = page ? std::make_shared<HttpReplies>() : nullptr;
  auto session = std::make_shared<WebSocketSession>(
      stream_.release_socket(), inbox, window, context_->messageBudget,
      WebSocketSession::Limits{context_->maxMessageBytes, context_->requestTimeout},
      std::move(slot_), replies);
  context_->webSockets.push_back(session);
  if (page) context_->pageSockets[std::string(*page)] = session;
  auto channel = std::make_shared<WebSocketChannel>(context_->io, session, inbox, window, replies);
  // The channel reaches the bridge on its dispatcher, before any of its messages.
  session->accept(std::move(request), [context = context_, channel, dispatcher] {
    dispatcher->async([context, channel] { context->onChannel(channel); });
  });
}

http::message_generator HttpSession::fileResponse(const Request& request) {
  unsigned version = request.version();
  bool keepAlive = request.keep_alive();
  StaticFileHandler::Lookup lookup = context_->files.lookup(request.target());
  switch (lookup.status) {
    case StaticFileHandler::Status::badRequest:
      return textResponse(http::status::bad_request, version, keepAlive, "Bad request");
    case StaticFileHandler::Status::forbidden:
      return textResponse(http::status::forbidden, version, keepAlive, "Forbidden");
    case StaticFileHandler::Status::notFound:
      return textResponse(http::status::not_found, version, keepAlive, "Not found");
    case StaticFileHandler::Status::ok:
      break;
  }
  http::file_body::value_type body;
  beast::error_code ec;
  beast::file_posix file;
  file.native_handle(lookup.file.release());
  body.reset(std::move(file), ec);
  if (ec) return textResponse(http::status::not_found, version, keepAlive, "Not found");
  std::uint64_t size = body.size();
  if (request.method() == http::verb::head) {
    http::response<http::empty_body> response{http::status::ok, version};
    setCommonHeaders(response);
    response.set(http::field::content_type, lookup.contentType);
    response.content_length(size);
    response.keep_alive(keepAlive);
    return response;
  }
  http::response<http::file_body> response{std::piecewise_construct,
                                           std::make_tuple(std::move(body)),
                                           std::make_tuple(http::status::ok, version)};
  setCommonHeaders(response);
  response.set(http::field::content_type, lookup.contentType);
  response.content_length(size);
  response.keep_alive(keepAlive);
  return response;
}

void HttpSession::send(http::message_generator response, bool keepAlive) {
  stream_.expires_after(responseTimeout);
  beast::async_write(stream_, std::move(response),
                     [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                       if (ec || !keepAlive) {
                         beast::error_code ignored;
                         self->stream_.socket().shutdown(
                             boost::asio::ip::tcp::socket::shutdown_send, ignored);
                         self->stream_.close();
                         return;
                       }
                       self->readRequest();
                     });
}

std::shared_ptr<WebSocketSession> HttpSession::livePage(std::string_view page) const {
  auto it = context_->pageSockets.find(page);
  if (it == context_->pageSockets.end()) return nullptr;
  auto session = it->second.lock();
  return session && !session->hasFinished() ? session : nullptr;
}

// The route and the access are checked before the body is read, and its room is held first.
void HttpSession::beginCall() {
  const Request& request = parser_->get();
  callVersion_ = request.version();
  callKeepAlive_ = request.keep_alive();
  const AccessPolicy& policy = context_->policy;
  if (!policy.allowsHost(request[http::field::host])) {
    return refuseCall(http::status::forbidden, "Forbidden host");
  }
  if (!policy.allowsBridgeTarget(request.target()) ||
      !policy.allowsOrigin(request[http::field::origin])) {
    return refuseCall(http::status::forbidden, "Forbidden");
  }
  std::optional<std::string_view> page = targetPage(request.target());
  auto socket = page && !page->empty() ? livePage(*page) : nullptr;
  if (!socket || !socket->isOpen()) return refuseCall(http::status::not_found, "No such page");
  auto length = parser_->content_length();
  if (!length) return refuseCall(http::status::length_required, "Length required");
  if (*length > context_->maxMessageBytes) {
    return refuseCall(http::status::payload_too_large, "Above the message limit");
  }
  callPage_ = std::string(*page);
  stream_.expires_never();
  heldSelf_ = shared_from_this();
  auto onGranted = [weak = weak_from_this(),
                    executor = stream_.get_executor()](MessageBudget::Reservation room) {
    boost::asio::post(executor, [weak, room = std::move(room)]() mutable {
      if (auto self = weak.lock()) self->onRoom(std::move(room));
    });
  };
  auto room =
      context_->messageBudget->reserve(this, *length, 0, std::move(onGranted), roomRequest_);
  if (room) onRoom(std::move(*room));
}

// The body is not read: the connection ends with the answer.
void HttpSession::refuseCall(http::status status, std::string text) {
  send(textResponse(status, callVersion_, false, std::move(text)), false);
}

void HttpSession::onRoom(MessageBudget::Reservation room) {
  if (aborted_) return;
  callRoom_.merge(std::move(room));
  context_->messageBudget->withdraw(this, roomRequest_);
  callParser_.emplace(std::move(*parser_));
  parser_.reset();
  // Each read asks for the buffer's free room: a buffer grown for the header alone would read a
  // large body a few hundred bytes at a time.
  buffer_.reserve(bodyReadRoom);
  readCallBody();
}

// The body may take as long as it needs, as long as it never pauses for the request timeout.
void HttpSession::readCallBody() {
  stream_.expires_after(context_->requestTimeout);
  http::async_read_some(
      stream_, buffer_, *callParser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onCallBody(ec); });
}

void HttpSession::onCallBody(beast::error_code ec) {
  if (ec || aborted_) {
    abort();
    return;
  }
  if (!callParser_->is_done()) return readCallBody();
  deliverCall();
}

// To its page's inbox, as the binary frame it would have been (or, a call without bytes, as
// its text), once this connection is known as the place of its answer.
void HttpSession::deliverCall() {
  std::string body = std::move(callParser_->get().body());
  callParser_.reset();
  buffer_.shrink_to_fit();
  stream_.expires_never();
  auto socket = livePage(callPage_);
  if (!socket || !socket->isOpen()) {
    callRoom_ = {};
    heldSelf_.reset();
    return refuseCall(http::status::not_found, "No such page");
  }
  IncomingMessage::BinaryPeek peek = IncomingMessage::peekBinary(body);
  if (!peek.callbackId) {
    auto fault = IncomingMessage::parseBinary(std::move(body));
    return answerHere(protocolErrorText(fault ? "a call needs \"callbackId\" as a string"
                                              : fault.error().message));
  }
  if (!HttpReplies::isPlainCallbackId(*peek.callbackId)) {
    return answerHere(protocolErrorText(
        "a byte call over HTTP needs a \"callbackId\" of printable ASCII without '\"' or '\\'"));
  }
  if (!socket->replies()->expect(*peek.callbackId, weak_from_this())) {
    return answerHere(
        protocolErrorText("the call \"" + *peek.callbackId + "\" waits for its answer already"));
  }
  awaitingAnswer_ = true;
  if (peek.headerOnly) {
    std::string text(peek.header);
    body = std::string();
    socket->inbox()->push(std::move(text), std::move(callRoom_));
  } else {
    socket->inbox()->pushBinary(std::move(body), std::move(callRoom_));
  }
  callRoom_ = {};
}

// A body that could reach no call: answered with its fault, and the connection goes on.
void HttpSession::answerHere(std::string message) {
  callRoom_ = {};
  awaitingAnswer_ = true;
  answerStatus_ = http::status::bad_request;
  answer(std::move(message), nullptr);
}

void HttpSession::answer(std::string message, std::shared_ptr<SendWindow> window) {
  if (!awaitingAnswer_ || aborted_) {
    if (window) window->leave(message.size());
    return;
  }
  awaitingAnswer_ = false;
  answerWindow_ = std::move(window);
  answerText_ = std::move(message);
  answerHead_ = answerHead(answerStatus_, callVersion_, callKeepAlive_, 4 + answerText_.size()) +
                lengthPrefix(answerText_.size());
  writing_ = true;
  stream_.expires_after(responseTimeout);
  std::array<boost::asio::const_buffer, 2> pieces{boost::asio::buffer(answerHead_),
                                                  boost::asio::buffer(answerText_)};
  boost::asio::async_write(stream_, pieces,
                           [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                             self->onAnswerWrite(ec, bytes);
                           });
}

void HttpSession::answerStreamed(std::shared_ptr<FrameStream> stream,
                                 std::shared_ptr<SendWindow> window) {
  if (!awaitingAnswer_ || aborted_) {
    stream->abandon([&](std::size_t bytes) { window->leave(bytes); });
    window->leave(0);
    return;
  }
  awaitingAnswer_ = false;
  answerWindow_ = std::move(window);
  answerStream_ = std::move(stream);
  const bool binary = answerStream_->binary();
  const std::uint64_t length = answerStream_->length();
  answerHead_ =
      answerHead(answerStatus_, callVersion_, callKeepAlive_, binary ? length : 4 + length);
  if (!binary) answerHead_ += lengthPrefix(length);
  answerLeft_ = length;
  writeAnswerBlock();
}

// The next block of the streamed answer, once its producer has handed it over; the response's
// head goes with the first.
void HttpSession::writeAnswerBlock() {
  if (writing_ || aborted_ || !answerStream_) return;
  auto onReady = [weak = weak_from_this(), executor = stream_.get_executor()] {
    boost::asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->writeAnswerBlock();
    });
  };
  switch (answerStream_->next(answerBlock_, std::move(onReady))) {
    case FrameStream::Next::waiting:
      return;
    case FrameStream::Next::end:
      return endAnswer();
    case FrameStream::Next::block:
      break;
  }
  answerLeft_ -= std::min<std::uint64_t>(answerBlock_.size(), answerLeft_);
  writing_ = true;
  stream_.expires_after(responseTimeout);
  std::array<boost::asio::const_buffer, 2> pieces{boost::asio::buffer(answerHead_),
                                                  boost::asio::buffer(answerBlock_)};
  boost::asio::async_write(stream_, pieces,
                           [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                             self->onAnswerWrite(ec, bytes);
                           });
}

void HttpSession::onAnswerWrite(beast::error_code ec, std::size_t) {
  writing_ = false;
  answerHead_.clear();
  if (answerStream_) {
    if (answerWindow_) answerWindow_->leave(answerBlock_.size());
    answerStream_->recycle(std::move(answerBlock_));
    answerBlock_ = std::string();
  } else {
    if (answerWindow_) answerWindow_->leave(answerText_.size());
    answerText_ = std::string();
  }
  if (ec || aborted_) {
    dropAnswer();
    stream_.close();
    return;
  }
  if (answerStream_) return writeAnswerBlock();
  endAnswer();
}

// A producer that stopped early (its page has gone) leaves a body shorter than its length:
// the connection ends with it.
void HttpSession::endAnswer() {
  const bool whole = answerLeft_ == 0 && answerHead_.empty();
  if (answerStream_ && answerWindow_) answerWindow_->leave(0);
  answerStream_.reset();
  answerWindow_.reset();
  answerStatus_ = http::status::ok;
  auto self = std::move(heldSelf_);
  if (!whole || !callKeepAlive_) {
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
    return;
  }
  readRequest();
}

void HttpSession::dropAnswer() {
  if (answerStream_) {
    answerStream_->abandon([this](std::size_t bytes) {
      if (answerWindow_) answerWindow_->leave(bytes);
    });
    if (answerWindow_) answerWindow_->leave(0);
  }
  answerStream_.reset();
  answerWindow_.reset();
  awaitingAnswer_ = false;
  heldSelf_.reset();
}

}  // namespace mev::platform::bridge
