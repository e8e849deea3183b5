#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mev/platform/bridge/serve/WebSocketChannel.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev::platform::bridge {

/// The browser transport: serves a web application on 127.0.0.1 and turns every WebSocket the
/// page opens at "/bridge?token=T" into a `MessageChannel` (one text frame per message).
///
///   auto server = BrowserServer::start(files, {.webAppDirectory = www, .clientScript = js},
///                                      onChannel);
///   server.value()->address()  => "http://127.0.0.1:40123/?token=3f9a…"  (port 0 picks one)
///
/// Only pages it served may connect: requests must name the server by its loopback address,
/// WebSockets must come from the origin "http://127.0.0.1:PORT" and carry the token made at
/// this start; files are served only from inside the web application directory (403 for the
/// rest). Every refusal is an HTTP 403.
///
/// Whatever its peers do, the server stays up and its memory bounded:
/// - at most `maxConnections` connections are open at once (pages included); more wait in the
///   listen backlog. A connection that has not sent its whole HTTP request, or finished its
///   WebSocket upgrade, within `requestTimeout` is closed;
/// - a failed accept (no descriptors left) is logged and retried after a short back-off;
/// - a page's incoming messages above `maxMessageBytes` are dropped as they arrive and reported
///   to its channel's oversize handler; the page stays connected;
/// - the messages of all pages that are being read or wait to be handled hold at most about
///   `maxInFlightBytes` (`MessageBudget`); a page whose message finds no room is not read until
///   there is;
/// - each page's outgoing queue is bounded (`SendWindow`): a page that does not read makes the
///   threads that serve it wait, and its calls are not read meanwhile (`ChannelInbox`).
///
/// Thread rules: one I/O thread serves all connections. Each page has a dispatcher of its own (a
/// serial queue, its bridge's calling thread, on a pool whose threads end when idle), on which
/// `onChannel` and then the page's incoming messages run, in arrival order. `stop` (also run by the
/// destructor) closes every connection and returns once every channel's end has been delivered;
/// channels still held afterwards drop what is sent to them.
class BrowserServer {
 public:
  using ChannelHandler = std::function<void(std::shared_ptr<WebSocketChannel>)>;

  struct Options {
    std::filesystem::path webAppDirectory;
    /// The JavaScript client, served as "/mev-client.js" whatever the web application holds.
    std::filesystem::path clientScript;
    std::uint16_t port = 0;
    /// Longest incoming message of a page, in bytes.
    std::uint64_t maxMessageBytes = MessageChannel::defaultMaxMessageBytes;
    /// Bytes that the incoming messages of all pages may hold at once.
    std::uint64_t maxInFlightBytes = std::uint64_t{1} << 30;
    /// Connections open at once.
    std::size_t maxConnections = 512;
    /// For a connection to finish its HTTP request or WebSocket upgrade.
    std::chrono::milliseconds requestTimeout{10000};
    /// Receives the server's log lines (a failed accept); standard error when unset.
    std::function<void(std::string_view line)> log = {};
  };

  /// Listens on 127.0.0.1:port; fails when the directory is missing or the port is taken.
  /// Files are reached through `fileManager`, the host's environment.
  static Result<std::unique_ptr<BrowserServer>> start(
      std::shared_ptr<const FileManager> fileManager, Options options, ChannelHandler onChannel);

  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  /// "http://127.0.0.1:PORT/?token=T", the page to open.
  std::string address() const;

  void stop();

 private:
  struct State;
  explicit BrowserServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mev::platform::bridge
