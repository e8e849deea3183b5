/*
 * Accepts connections one at a time and gives each to the handler together with a slot of the
 * connection limit. The accept loop is a chain: each accept or retry timer that completes starts
 * the next step. The chain pauses when no slot is free, and the limit's callback starts it again.
 * Pending operations keep the listener alive, so `close` must run to end the chain.
 */
#include "mev/platform/bridge/serve/Listener.h"

#include <boost/asio/post.hpp>
#include <string>

namespace mev::platform::bridge {

namespace net = boost::asio;
using tcp = net::ip::tcp;

Listener::Listener(std::shared_ptr<net::io_context> io, std::size_t maxConnections, Log log)
    : io_(std::move(io)),
      acceptor_(*io_),
      retry_(*io_),
      limit_(std::make_shared<ConnectionLimit>(maxConnections)),
      log_(std::move(log)) {}

boost::system::error_code Listener::listen(const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  // Each step runs only while `ec` is clear, so the caller gets the first failure.
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  return ec;
}

std::uint16_t Listener::port() const {
  boost::system::error_code ec;
  // After binding to port 0 this is the port the system chose; when the endpoint can't be read it
  // is 0.
  return acceptor_.local_endpoint(ec).port();
}

void Listener::start(Handler onConnection) {
  onConnection_ = std::move(onConnection);
  acceptNext();
}

void Listener::close() {
  // The flag also stops an `acceptNext` that was already posted, which closing the acceptor could
  // not cancel.
  closed_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
}

// A place is taken before accepting, so that a full server leaves connections in the backlog.
void Listener::acceptNext() {
  if (closed_) return;
  // The callback holds weak pointers, so waiting for a place keeps neither the listener nor the
  // io_context alive. It posts, so that `acceptNext` runs from the io_context and not inside the
  // callback.
  auto slot = limit_->tryTake([io = std::weak_ptr(io_), weak = weak_from_this()] {
    if (auto live = io.lock()) {
      net::post(*live, [weak] {
        if (auto self = weak.lock()) self->acceptNext();
      });
    }
  });
  if (!slot) return;
  acceptor_.async_accept(
      [self = shared_from_this(), slot](const boost::system::error_code& ec, tcp::socket socket) {
        self->onAccept(ec, std::move(socket), slot);
      });
}

void Listener::onAccept(const boost::system::error_code& ec, tcp::socket socket,
                        ConnectionLimit::Slot slot) {
  if (closed_ || ec == net::error::operation_aborted) return;
  if (ec) {
    retryLater(ec);
    return;
  }
  backOff_ = std::chrono::milliseconds(0);
  onConnection_(std::move(socket), std::move(slot));
  acceptNext();
}

void Listener::retryLater(const boost::system::error_code& ec) {
  // Repeated failures wait 50, 100, 200, 400, 800 and then 1000 ms, since 1600 is capped.
  backOff_ = backOff_.count() == 0 ? firstBackOff : std::min(backOff_ * 2, longestBackOff);
  if (log_) {
    log_("browser server: accepting a connection failed: " + ec.message() + "; retrying in " +
         std::to_string(backOff_.count()) + " ms");
  }
  retry_.expires_after(backOff_);
  retry_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
    // A cancelled wait reports an error and must not restart accepting.
    if (!waited) self->acceptNext();
  });
}

}  // namespace mev::platform::bridge
