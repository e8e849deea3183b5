#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mev/platform/bridge/MessageChannel.h"
#include "mev/platform/bridge/serve/ChannelInbox.h"
#include "mev/platform/bridge/serve/HttpReplies.h"
#include "mev/platform/bridge/serve/SendWindow.h"

namespace boost::asio {
class io_context;
}

namespace mev::platform::bridge {

class HttpSession;
class WebSocketSession;

/// The bridge's view of one WebSocket: a `MessageChannel` whose messages are text frames.
/// Incoming messages arrive on the page's own dispatcher (see `ChannelInbox`).
///
/// `send` waits while the page's outgoing queue holds its bound (`SendWindow`): a page that does
/// not read holds back the threads that serve it (its calling thread, its transfers), never the
/// other pages, and the host does not read its calls meanwhile. `sendWithoutWaiting` is for the
/// main thread. `sendStreamed` queues the message's place at once, then runs its producer on the
/// calling thread, each block counted into the window before it is handed to the I/O thread
/// (`FrameStream`), which writes the message as one text frame: a long result costs its page
/// the bound and a few blocks at most, and the other pages' messages flow meanwhile. A message of
/// bytes (`StreamedMessage::binary`) goes the same way, as one binary frame; binary frames from
/// the page reach the binary handler, in order with the text ones.
/// The answer to a byte call that came over HTTP (`HttpReplies`) goes to that call's HTTP
/// connection instead, counted in the same window, and streamed the same way.
///
/// Thread rules: `send` and `close` from any thread; they hand the work to the server's I/O
/// thread. Once the page is gone (or `close` was called) sends are dropped, so results that
/// finish after their page has closed go nowhere and harm nothing.
class WebSocketChannel final : public MessageChannel {
 public:
  WebSocketChannel(std::shared_ptr<boost::asio::io_context> io,
                   std::weak_ptr<WebSocketSession> session, std::shared_ptr<ChannelInbox> inbox,
                   std::shared_ptr<SendWindow> window,
                   std::shared_ptr<HttpReplies> replies = nullptr);

  void start(std::function<void(std::string)> onMessage, std::function<void()> onEnd) override;
  void setOversizeHandler(OversizeHandler handler) override;
  void setBinaryHandler(BinaryHandler handler) override;
  /// Results with bytes go as binary frames.
  bool carriesBytes() const override { return true; }
  void send(std::string message) override;
  void sendWithoutWaiting(std::string message) override;
  void sendStreamed(StreamedMessage message) override;
  void close() override;
  /// A socket that has ended is a page that has gone.
  bool endMeansClientGone() const override { return true; }

  /// `handler` runs once, on the thread that calls `close`, when the channel is closed: the
  /// host learns there that the bridge is done with this page. Set it before `start`.
  void setCloseHandler(std::function<void()> handler);

 private:
  using Reply = std::optional<std::weak_ptr<HttpSession>>;

  Reply replyTo(std::string_view message);
  void post(std::string message, Reply reply);

  // Keeps the I/O context alive for posting even after the server has stopped.
  std::shared_ptr<boost::asio::io_context> io_;
  std::weak_ptr<WebSocketSession> session_;
  std::shared_ptr<ChannelInbox> inbox_;
  std::shared_ptr<SendWindow> window_;
  std::shared_ptr<HttpReplies> replies_;
  std::atomic<bool> closed_ = false;
  std::mutex closeMutex_;
  std::function<void()> closeHandler_;
};

}  // namespace mev::platform::bridge
