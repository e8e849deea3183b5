#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ServeHost.h"

namespace mev::testing {

/// One page's WebSocket to the host.
class ServePage {
 public:
  using json = nlohmann::json;
  /// `pageId`, when given, names the page ("page=") for its byte calls over HTTP.
  explicit ServePage(const ServeHost& host, const std::string& pageId = "") : ws_(io_) {
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), host.port()});
    std::string origin = "http://" + host.hostHeader();
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [origin](boost::beast::websocket::request_type& req) {
          req.set(boost::beast::http::field::origin, origin);
        }));
    ws_.handshake(host.hostHeader(),
                  "/bridge?token=" + host.token() + (pageId.empty() ? "" : "&page=" + pageId));
  }

  json next() {
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    return json::parse(boost::beast::buffers_to_string(buffer.data()));
  }

  json call(const std::string& id, const std::string& plugin, const std::string& method,
            json options) {
    ws_.write(boost::asio::buffer(json{
        {"type", "call"},
        {"callbackId", id},
        {"pluginId", plugin},
        {"methodName", method},
        {"options", options}}.dump()));
    return next();
  }

  /// The next message as text, however long.
  std::string nextText() {
    ws_.read_message_max(std::numeric_limits<std::uint64_t>::max());
    std::string text;
    auto buffer = boost::asio::dynamic_buffer(text);
    ws_.read(buffer);
    return text;
  }
  /// Waits, bounded, until bytes from the host are there to read.
  bool waitReadable(std::chrono::milliseconds timeout) {
    pollfd ready{ws_.next_layer().native_handle(), POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(timeout.count())) == 1;
  }

  /// The first `count` bytes from the host not yet read, left in place; empty on timeout.
  std::string peek(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string bytes(count, '\0');
    while (waitReadable(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()))) {
      ssize_t got = ::recv(ws_.next_layer().native_handle(), bytes.data(), count, MSG_PEEK);
      if (got == static_cast<ssize_t>(count)) return bytes;
      if (got <= 0) break;
    }
    return {};
  }

  void close() { ws_.close(boost::beast::websocket::close_code::going_away); }
  /// Sends one message without waiting for anything back.
  void write(const std::string& message) { ws_.write(boost::asio::buffer(message)); }
  /// Sends one message as one frame, as a browser does (`write` cuts it into frames of 4 KiB).
  void writeOneFrame(const std::string& message) {
    ws_.auto_fragment(false);
    ws_.write(boost::asio::buffer(message));
    ws_.auto_fragment(true);
  }
  /// Drops the connection at once, from any thread (a blocked `write` returns with an error).
  void drop() { ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR); }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

}  // namespace mev::testing
