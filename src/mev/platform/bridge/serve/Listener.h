#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "mev/platform/bridge/serve/ConnectionLimit.h"

namespace mev::platform::bridge {

/// The browser server's listening socket: accepts connections and hands each over with its
/// slot of the connection limit.
///
/// - At most `maxConnections` are open at once: with every place taken it accepts no more, and
///   new connections wait in the listen backlog until one closes.
/// - A failed accept (descriptors used up: EMFILE, ENFILE; ENOBUFS, ...) never ends listening: it
///   is logged and retried after a back-off of 50 ms, doubling up to 1 s, and the back-off starts
///   afresh after the next connection accepted.
///
/// Thread rules: `listen` before the I/O thread runs; `start`, `close` and the handler on the
/// I/O thread. `log` may be called on the I/O thread.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  using Handler = std::function<void(boost::asio::ip::tcp::socket, ConnectionLimit::Slot)>;
  using Log = std::function<void(std::string_view line)>;

  static constexpr std::chrono::milliseconds firstBackOff{50};
  static constexpr std::chrono::milliseconds longestBackOff{1000};

  Listener(std::shared_ptr<boost::asio::io_context> io, std::size_t maxConnections, Log log);

  /// Binds and listens; the error when that fails.
  boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint);
  std::uint16_t port() const;

  void start(Handler onConnection);
  /// Stops accepting for good.
  void close();

 private:
  void acceptNext();
  void onAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket,
                ConnectionLimit::Slot slot);
  void retryLater(const boost::system::error_code& ec);

  std::shared_ptr<boost::asio::io_context> io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::shared_ptr<ConnectionLimit> limit_;
  Log log_;
  Handler onConnection_;
  std::chrono::milliseconds backOff_{0};
  bool closed_ = false;
};

}  // namespace mev::platform::bridge
