#include "mev/platform/bridge/serve/WebSocketChannel.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "mev/platform/bridge/serve/WebSocketSession.h"

namespace mev::platform::bridge {

WebSocketChannel::WebSocketChannel(std::shared_ptr<boost::asio::io_context> io,
                                   std::weak_ptr<WebSocketSession> session,
                                   std::shared_ptr<ChannelInbox> inbox,
                                   std::shared_ptr<SendWindow> window)
    : io_(std::move(io)),
      session_(std::move(session)),
      inbox_(std::move(inbox)),
      window_(std::move(window)) {}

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
  post(std::move(message));
}

void WebSocketChannel::sendWithoutWaiting(std::string message) {
  if (closed_.load() || !window_->enterWithoutWaiting(message.size())) return;
  post(std::move(message));
}

// The message is counted in the window; the session counts it out once written or dropped.
void WebSocketChannel::post(std::string message) {
  // The posted job holds the session weakly: a page closed meanwhile just drops the message.
  boost::asio::post(*io_,
                    [session = session_, window = window_, message = std::move(message)]() mutable {
                      if (auto live = session.lock()) {
                        live->write(std::move(message));
                      } else {
                        window->leave(message.size());
                      }
                    });
}

void WebSocketChannel::sendStreamed(StreamedMessage message) {
  if (closed_.load() || !window_->enter(0)) return;
  auto stream = std::make_shared<FrameStream>(message.size(), message.binary);
  boost::asio::post(*io_, [session = session_, window = window_, stream] {
    if (auto live = session.lock()) {
      live->writeStreamed(stream);
    } else {
      stream->abandon([&](std::size_t bytes) { window->leave(bytes); });
      window->leave(0);
    }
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
