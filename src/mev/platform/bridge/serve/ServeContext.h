#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mev/platform/bridge/serve/AccessPolicy.h"
#include "mev/platform/bridge/serve/MessageBudget.h"
#include "mev/platform/bridge/serve/StaticFileHandler.h"
#include "mev/platform/exec/SerialQueue.h"
#include "mev/platform/exec/ThreadPool.h"

namespace mev::platform::bridge {

class HttpSession;
class WebSocketChannel;
class WebSocketSession;

/// What every connection of one browser server shares. Immutable after start, except the lists
/// of open connections, of the named pages and of the pages' dispatchers, which are touched on the
/// I/O thread only (and by `stop` once that thread has ended).
struct ServeContext {
  using ChannelHandler = std::function<void(std::shared_ptr<WebSocketChannel>)>;

  AccessPolicy policy;
  StaticFileHandler files;
  std::shared_ptr<boost::asio::io_context> io;
  ChannelHandler onChannel;
  /// Longest incoming WebSocket message; longer ones are dropped and reported.
  std::uint64_t maxMessageBytes = 0;
  /// The room that incoming messages of all pages may hold at once.
  std::shared_ptr<MessageBudget> messageBudget;
  /// For a connection to finish its HTTP request or its WebSocket upgrade.
  std::chrono::steady_clock::duration requestTimeout{};
  /// Open connections, held weakly, so that stopping the server can drop them.
  std::vector<std::weak_ptr<HttpSession>> connections;
  std::vector<std::weak_ptr<WebSocketSession>> webSockets;
  /// The sockets of the pages that named themselves ("page=" of the upgrade), by page id, for
  /// their byte calls over HTTP.
  std::map<std::string, std::weak_ptr<WebSocketSession>, std::less<>> pageSockets;
  /// The threads the pages' dispatchers run on.
  std::shared_ptr<exec::ThreadPool> pages;
  /// Each page's dispatcher, held weakly.
  std::vector<std::weak_ptr<exec::SerialQueue>> dispatchers;
  bool stopping = false;
};

}  // namespace mev::platform::bridge
