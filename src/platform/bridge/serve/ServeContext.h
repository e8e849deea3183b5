#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "AccessPolicy.h"
#include "MessageDispatcher.h"
#include "StaticFileHandler.h"

namespace mev::platform::bridge {

class HttpSession;
class WebSocketChannel;
class WebSocketSession;

/// What every connection of one browser server shares. Immutable after start, except the list
/// of open WebSockets, which is touched on the I/O thread only.
struct ServeContext {
  using ChannelHandler = std::function<void(std::shared_ptr<WebSocketChannel>)>;

  AccessPolicy policy;
  StaticFileHandler files;
  std::shared_ptr<boost::asio::io_context> io;
  std::shared_ptr<MessageDispatcher> dispatcher;
  ChannelHandler onChannel;
  /// Open connections, held weakly, so that stopping the server can drop them.
  std::vector<std::weak_ptr<HttpSession>> connections;
  std::vector<std::weak_ptr<WebSocketSession>> webSockets;
  bool stopping = false;
};

}  // namespace mev::platform::bridge
