/*
 * Wires the browser transport together and owns its lifetime. Starting prepares the files and the
 * shared context, binds the port, and only then runs the single I/O thread. From there each
 * accepted socket becomes an HTTP session that shares the context and is remembered there by weak
 * pointer. Stopping posts the teardown to that same thread, joins it, and then shuts down the pool
 * that runs the pages' dispatchers.
 */
#include "mev/platform/bridge/serve/BrowserServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <iostream>
#include <thread>

#include "mev/platform/bridge/serve/AccessPolicy.h"
#include "mev/platform/bridge/serve/HttpSession.h"
#include "mev/platform/bridge/serve/Listener.h"
#include "mev/platform/bridge/serve/ServeContext.h"
#include "mev/platform/bridge/serve/WebSocketSession.h"

namespace mev::platform::bridge {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view serveErrorDomain = "MEVServeErrorDomain";
constexpr const char* clientRoute = "/mev-client.js";
// A page thread with nothing to do this long ends: an idle host keeps no thread per page seen.
constexpr std::chrono::milliseconds pageThreadIdleLimit{250};

template <class T>
void prune(std::vector<std::weak_ptr<T>>& list) {
  std::erase_if(list, [](const std::weak_ptr<T>& item) { return item.expired(); });
}

Listener::Log logOrStandardError(Listener::Log log) {
  if (log) return log;
  // Line and newline are joined first and go out in one write.
  return [](std::string_view line) { std::cerr << std::string(line) + "\n" << std::flush; };
}

}  // namespace

// The context must stay the first member: the work guard and the listener are both built from its
// io_context.
struct BrowserServer::State {
  std::shared_ptr<ServeContext> context;
  // Keeps io->run() from returning while no operation is pending; stop() releases it.
  net::executor_work_guard<net::io_context::executor_type> work;
  std::shared_ptr<Listener> listener;
  std::thread ioThread;
  bool stopped = false;

  State(std::shared_ptr<ServeContext> serveContext, const Options& options)
      : context(std::move(serveContext)),
        work(net::make_work_guard(*context->io)),
        listener(std::make_shared<Listener>(context->io, options.maxConnections,
                                            logOrStandardError(options.log))) {}

  void onConnection(tcp::socket socket, ConnectionLimit::Slot slot) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(std::move(socket), context, std::move(slot));
    // Expired entries are swept only when a connection arrives. Between arrivals the lists may
    // hold dead pointers, which is why closeEverything() tests each lock().
    prune(context->connections);
    prune(context->webSockets);
    prune(context->dispatchers);
    std::erase_if(context->pageSockets, [](const auto& page) { return page.second.expired(); });
    // Registered before it runs, so that a teardown can reach the session from its first operation
    // on.
    context->connections.push_back(session);
    session->run();
  }

  // Runs on the I/O thread: everything open is dropped, so `run` returns once the aborted
  // operations have completed.
  void closeEverything() {
    context->stopping = true;
    listener->close();
    for (auto& weak : context->connections) {
      if (auto connection = weak.lock()) connection->abort();
    }
    for (auto& weak : context->webSockets) {
      if (auto webSocket = weak.lock()) webSocket->abort();
    }
  }
};

Result<std::unique_ptr<BrowserServer>> BrowserServer::start(
    std::shared_ptr<const FileManager> fileManager, Options options, ChannelHandler onChannel) {
  std::map<std::string, std::filesystem::path> routes{{clientRoute, options.clientScript}};
  // Done before a socket or thread exists, so a failure here has nothing to undo.
  Result<StaticFileHandler> files =
      StaticFileHandler::make(std::move(fileManager), options.webAppDirectory, routes);
  if (!files) return fail(files.error());

  auto context = std::make_shared<ServeContext>(ServeContext{
      .policy = AccessPolicy(0, makeAccessToken()),
      .files = std::move(*files),
      .io = std::make_shared<net::io_context>(1),
      .onChannel = onChannel ? std::move(onChannel) : [](std::shared_ptr<WebSocketChannel>) {},
      .maxMessageBytes = options.maxMessageBytes,
      .messageBudget = std::make_shared<MessageBudget>(options.maxInFlightBytes),
      .requestTimeout = options.requestTimeout,
      .connections = {},
      .webSockets = {},
      .pageSockets = {},
      .pages = std::make_shared<exec::ThreadPool>(static_cast<int>(options.maxConnections),
                                                  pageThreadIdleLimit),
      .dispatchers = {},
  });
  auto state = std::make_unique<State>(context, options);

  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options.port);
  if (boost::system::error_code ec = state->listener->listen(endpoint)) {
    return fail(Error(std::string(serveErrorDomain), ec.value(),
                      "The browser server couldn't listen on 127.0.0.1:" +
                          std::to_string(options.port) + ": " + ec.message()));
  }
  // Must come before the I/O thread starts, since the policy is replaced without a lock. With
  // options.port 0 and 40123 picked, hosts are matched against ":40123" from here on.
  context->policy = AccessPolicy(state->listener->port(), context->policy.token());

  // The raw pointer stays valid: moving the unique_ptr into the server leaves State where it is,
  // and stop() joins the I/O thread before State is destroyed.
  state->listener->start([state = state.get()](tcp::socket socket, ConnectionLimit::Slot slot) {
    state->onConnection(std::move(socket), std::move(slot));
  });
  state->ioThread = std::thread([io = context->io] { io->run(); });
  return std::unique_ptr<BrowserServer>(new BrowserServer(std::move(state)));
}

BrowserServer::BrowserServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

BrowserServer::~BrowserServer() {
  stop();
}

std::uint16_t BrowserServer::port() const {
  return state_->context->policy.port();
}

const std::string& BrowserServer::token() const {
  return state_->context->policy.token();
}

std::string BrowserServer::address() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + token();
}

void BrowserServer::stop() {
  // A second call does nothing, so the destructor may follow an explicit stop().
  if (state_->stopped) return;
  state_->stopped = true;
  // Posted rather than called, because the connection lists are used on the I/O thread without a
  // lock. The posted job itself counts as work, so run() still executes it although the guard is
  // released next.
  net::post(*state_->context->io, [state = state_.get()] { state->closeEverything(); });
  state_->work.reset();
  if (state_->ioThread.joinable()) state_->ioThread.join();
  // The ends of the dropped channels are on the pages' dispatchers now: the pool runs them, so
  // that the bridges see them, and joins its threads.
  state_->context->pages->shutdown();
}

}  // namespace mev::platform::bridge
