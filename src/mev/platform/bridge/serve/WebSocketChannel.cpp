#include "mev/platform/bridge/serve/WebSocketChannel.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "mev/platform/bridge/serve/HttpSession.h"
#include "mev/platform/bridge/serve/WebSocketSession.h"

namespace mev::platform::bridge {

WebSocketChannel::WebSocketChannel(std::shared_ptr<boost::asio::io_context> io,
                                   std::weak_ptr<WebSocketSession> session,
                                   std::shared_ptr<ChannelInbox> inbox,
                                   std::shared_ptr<SendWindow> window,
                                   std::shared_ptr<HttpReplies> replies)
    : io_(std::move(io)),
      session_(std::move(session)),
      inbox_(std::move(inbox)),
      window_(std::move(window)),
      replies_(std::move(replies)) {}

void WebSocketChannel::start(std::function<void(std::string)> onMessage,
                             std::function<void()> onEnd) {
  inbox_->start(std::move(onMessage), std::move(onEnd));
}

void WebSocketChannel::setOversizeHandler(OversizeHandler handler) {
  inbox_->setOversizeHandler(std::move(handler));
}

void WebSocketChannel::setBinaryHandler(BinaryHandler handler) {
  inbox_->setBinaryHandler(std::move(handler));
}

void WebSocketChannel::send(std::string message) {
  if (closed_.load() || !window_->enter(message.size())) return;
  Reply reply = replyTo(message);
  post(std::move(message), std::move(reply));
}

void WebSocketChannel::sendWithoutWaiting(std::string message) {
  if (closed_.load() || !window_->enterWithoutWaiting(message.size())) return;
  Reply reply = replyTo(message);
  post(std::move(message), std::move(reply));
}

// Taken only once the message is counted in: a page whose window has closed keeps its calls
// waiting, and its session's end drops them.
WebSocketChannel::Reply WebSocketChannel::replyTo(std::string_view message) {
  return replies_ ? replies_->take(message) : std::nullopt;
}

// The message is counted in the window; the session (or the HTTP connection of the call it
// answers) counts it out once written or dropped.
void WebSocketChannel::post(std::string message, Reply reply) {
  // The posted job holds the session weakly: a page closed meanwhile just drops the message.
  boost::asio::post(*io_, [session = session_, reply = std::move(reply), window = window_,
                           message = std::move(message)]() mutable {
    if (reply) {
      if (auto live = reply->lock()) return live->answer(std::move(message), window);
    } else if (auto live = session.lock()) {
      return live->write(std::move(message));
    }
    window->leave(message.size());
  });
}

void WebSocketChannel::sendStreamed(StreamedMessage message) {
  if (closed_.load() || !window_->enter(0)) return;
  auto stream = std::make_shared<FrameStream>(message.size(), message.binary);
  Reply reply = replyTo(message.head);
  boost::asio::post(*io_, [session = session_, reply = std::move(reply), window = window_, stream] {
    if (reply) {
      if (auto live = reply->lock()) return live->answerStreamed(stream, window);
    } else if (auto live = session.lock()) {
      return live->writeStreamed(stream);
    }
    stream->abandon([&](std::size_t bytes) { window->leave(bytes); });
    window->leave(0);
  });
  // Each block waits for room in the window like any message, so a page that reads slowly
  // holds back this thread, not memory; but never longer than until its own stream has room:
  // messages queued behind this one may hold the window, and only this message's end frees
  // them. A closed window ends the message here.
  auto put = [&](std::string_view block) {
    if (!window_->enter(block.size(), [&] { return stream->hasRoom(); })) return false;
    if (stream->put(block)) return true;
    window_->leave(block.size());
    return false;
  };
  if (put(message.head) && (!message.body || message.body(put))) put(message.trailer);
  stream->finish();
}

void WebSocketChannel::close() {
  if (closed_.exchange(true)) return;
  boost::asio::post(*io_, [session = session_] {
    if (auto live = session.lock()) live->close();
  });
  std::function<void()> handler;
  {
    std::lock_guard lock(closeMutex_);
    handler = std::move(closeHandler_);
    closeHandler_ = nullptr;
  }
  if (handler) handler();
}

void WebSocketChannel::setCloseHandler(std::function<void()> handler) {
  std::lock_guard lock(closeMutex_);
  closeHandler_ = std::move(handler);
}

}  // namespace mev::platform::bridge
