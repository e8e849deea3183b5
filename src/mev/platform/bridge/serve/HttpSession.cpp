#include "mev/platform/bridge/serve/HttpSession.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>

#include "mev/platform/bridge/serve/WebSocketChannel.h"
#include "mev/platform/bridge/serve/WebSocketSession.h"

namespace mev::platform::bridge {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// For an answer to be written; the request has had its own limit.
constexpr std::chrono::seconds responseTimeout{30};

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

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServeContext> context,
                         std::shared_ptr<void> slot)
    : stream_(std::move(socket)), context_(std::move(context)), slot_(std::move(slot)) {}

void HttpSession::run() {
  readRequest();
}

void HttpSession::abort() {
  beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
}

void HttpSession::readRequest() {
  parser_.emplace();
  parser_->header_limit(16 * 1024);
  parser_->body_limit(0);
  stream_.expires_after(context_->requestTimeout);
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
  auto session = std::make_shared<WebSocketSession>(
      stream_.release_socket(), inbox, window, context_->messageBudget,
      WebSocketSession::Limits{context_->maxMessageBytes, context_->requestTimeout},
      std::move(slot_));
  context_->webSockets.push_back(session);
  auto channel = std::make_shared<WebSocketChannel>(context_->io, session, inbox, window);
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

}  // namespace mev::platform::bridge
