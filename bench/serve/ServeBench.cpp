// The browser server of the real mev-app under load and abuse, each case on a fresh host:
//   (a) 100,000 calls over one page, pipelined;
//   (b) 20,000 idle TCP connections that send nothing, held and then closed;
//   (c) a page that sends calls and never reads their results, held and then dropped;
//   (d) a host with only 256 descriptors, used up by idle connections, then given back;
//   (e) a 600 MiB file read whole as base64 over one page (one 800 MiB message).
// After each, how long a new page takes to be answered (TCP connect, WebSocket upgrade, its ready
// line and one call), and the host's peak RSS and open descriptors.
//
//   serve_bench MEV_APP [--calls N] [--idle N] [--flood-calls N] [--large-mib N]

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

std::size_t openDescriptors(pid_t pid) {
  std::error_code ec;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

/// mev-app --serve on a fresh container; its address from its first output line.
class Host {
 public:
  Host(const std::string& app, const std::filesystem::path& container,
       std::optional<rlim_t> descriptors = std::nullopt) {
    std::filesystem::create_directories(container / "Documents");
    std::ofstream(container / "Documents" / "a.txt") << "hello";
    std::ofstream(container / "Documents" / "big.bin") << std::string(std::size_t{4} << 20, 'b');
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (descriptors) {
        rlimit limit{*descriptors, *descriptors};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      if (chdir(container.c_str()) != 0) _exit(127);
      execl(app.c_str(), app.c_str(), "--serve", "--port", "0", "--container", container.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    stderr_ = err[0];
    fcntl(stderr_, F_SETFL, O_NONBLOCK);
    std::string line;
    for (char c; read(out[0], &c, 1) == 1 && c != '\n';) line += c;
    close(out[0]);
    auto colon = line.find(':', 7);
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    token_ = line.substr(line.find("token=") + 6);
  }
  ~Host() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(stderr_);
  }

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string hostHeader() const { return "127.0.0.1:" + std::to_string(port_); }
  tcp::endpoint endpoint() const { return {net::ip::make_address("127.0.0.1"), port_}; }
  /// What the host wrote to standard error so far.
  std::string stderrText() {
    char block[65536];
    for (ssize_t n; (n = read(stderr_, block, sizeof block)) > 0;) err_.append(block, n);
    return err_;
  }
  std::string figures() const {
    return "host peak RSS " + std::to_string(statusField(pid_, "VmHWM") / 1024) + " MiB, now " +
           std::to_string(statusField(pid_, "VmRSS") / 1024) + " MiB, " +
           std::to_string(openDescriptors(pid_)) + " descriptors open";
  }

 private:
  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string err_;
  std::uint16_t port_ = 0;
  std::string token_;
};

std::string callLine(const std::string& id, const std::string& method, json options) {
  return json{{"type", "call"},
              {"callbackId", id},
              {"pluginId", "Filesystem"},
              {"methodName", method},
              {"options", std::move(options)}}
      .dump();
}

/// Where a page connects.
struct Target {
  tcp::endpoint endpoint;
  std::string hostHeader;
  std::string token;

  explicit Target(const Host& host)
      : endpoint(host.endpoint()), hostHeader(host.hostHeader()), token(host.token()) {}
};

/// One page's WebSocket.
class Page {
 public:
  explicit Page(const Target& target) : ws_(io_) {
    ws_.next_layer().connect(target.endpoint);
    std::string origin = "http://" + target.hostHeader;
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    ws_.read_message_max(std::size_t{1} << 30);
    ws_.handshake(target.hostHeader, "/bridge?token=" + target.token);
  }
  json next() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  /// The next message as text, however long.
  std::string nextText() {
    ws_.read_message_max(std::numeric_limits<std::uint64_t>::max());
    std::string text;
    auto buffer = net::dynamic_buffer(text);
    ws_.read(buffer);
    return text;
  }
  void write(const std::string& message) { ws_.write(net::buffer(message)); }
  void drop() { ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR); }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

/// Seconds until a new page is answered: connect, upgrade, ready line, one "stat"; absent when
/// that did not happen within `limit`.
// A page that is not answered in time is left to its thread, which ends when the page is
// answered at last or its host goes.
std::optional<double> newPageSeconds(Host& host, std::chrono::seconds limit) {
  auto start = Clock::now();
  auto answered = std::make_shared<std::promise<bool>>();
  auto outcome = answered->get_future();
  std::thread([target = Target(host), answered] {
    try {
      Page page(target);
      page.next();
      page.write(callLine("p", "stat", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}}));
      answered->set_value(page.next().value("success", false));
    } catch (const std::exception&) {
      answered->set_value(false);
    }
  }).detach();
  if (outcome.wait_for(limit) != std::future_status::ready || !outcome.get()) return std::nullopt;
  return secondsSince(start);
}

void reportNewPage(const char* when, Host& host) {
  auto seconds = newPageSeconds(host, std::chrono::seconds(20));
  if (seconds) {
    std::printf("  new page %s: answered in %.3f s\n", when, *seconds);
  } else {
    std::printf("  new page %s: not answered within 20 s\n", when);
  }
}

/// Idle TCP connections, opened without waiting for the handshakes; they never send a byte.
std::vector<int> openIdle(Host& host, int count) {
  std::vector<int> sockets;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(host.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockets.push_back(fd);
  }
  return sockets;
}

void closeAll(std::vector<int>& sockets) {
  for (int fd : sockets) close(fd);
  sockets.clear();
}

void manyCalls(const std::string& app, const std::filesystem::path& work, int calls) {
  std::printf("(a) %d calls over one page\n", calls);
  Host host(app, work / "a");
  Page page{Target(host)};
  page.next();
  auto start = Clock::now();
  std::thread writer([&] {
    for (int i = 0; i < calls; ++i) {
      page.write(
          callLine(std::to_string(i), "stat", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}}));
    }
  });
  int succeeded = 0;
  for (int i = 0; i < calls; ++i) succeeded += page.next().value("success", false) ? 1 : 0;
  writer.join();
  double seconds = secondsSince(start);
  std::printf("  %d results (%d succeeded) in %.2f s, %.0f calls/s; %s\n", calls, succeeded,
              seconds, calls / seconds, host.figures().c_str());
  reportNewPage("afterwards", host);
}

void idleConnections(const std::string& app, const std::filesystem::path& work, int count) {
  std::printf("(b) %d idle connections\n", count);
  Host host(app, work / "b");
  auto idle = openIdle(host, count);
  std::printf("  %zu opened; %s\n", idle.size(), host.figures().c_str());
  reportNewPage("while they are open", host);
  std::printf("  %s\n", host.figures().c_str());
  closeAll(idle);
  reportNewPage("after they closed", host);
  std::printf("  %s\n", host.figures().c_str());
}

void pageThatNeverReads(const std::string& app, const std::filesystem::path& work, int calls) {
  std::printf("(c) a page sending %d readFile calls of a 4 MiB file, never reading\n", calls);
  Host host(app, work / "c");
  Page flood{Target(host)};
  flood.next();
  const std::string call =
      callLine("f", "readFile", {{"path", "big.bin"}, {"directory", "DOCUMENTS"}});
  std::atomic<int> written = 0;
  std::thread writer([&] {
    try {
      for (int i = 0; i < calls; ++i, ++written) flood.write(call);
    } catch (const std::exception&) {
    }
  });
  reportNewPage("while it does not read", host);
  std::printf("  %d calls taken from it so far; %s\n", written.load(), host.figures().c_str());
  reportNewPage("a second time", host);
  std::printf("  %d calls taken; %s\n", written.load(), host.figures().c_str());
  flood.drop();
  writer.join();
  reportNewPage("after it dropped", host);
  std::printf("  %s\n", host.figures().c_str());
}

void descriptorsUsedUp(const std::string& app, const std::filesystem::path& work) {
  std::printf("(d) a host with 256 descriptors and 400 idle connections\n");
  Host host(app, work / "d", 256);
  auto idle = openIdle(host, 400);
  reportNewPage("while they are open", host);
  std::printf("  %s\n", host.figures().c_str());
  closeAll(idle);
  reportNewPage("after they closed", host);
  std::string log = host.stderrText();
  std::size_t failures = 0;
  for (std::size_t at = 0;
       (at = log.find("accepting a connection failed", at)) != std::string::npos; ++at) {
    ++failures;
  }
  std::printf("  %zu failed accepts logged; %s\n", failures, host.figures().c_str());
}

void largeResult(const std::string& app, const std::filesystem::path& work, int mib) {
  std::printf("(e) a %d MiB file read whole as base64 over one page\n", mib);
  Host host(app, work / "e");
  {
    // Sparse: the figure is the host's memory, not the disk's speed.
    std::ofstream(work / "e" / "Documents" / "large.bin").close();
    std::filesystem::resize_file(work / "e" / "Documents" / "large.bin",
                                 static_cast<std::uintmax_t>(mib) << 20);
  }
  Page page{Target(host)};
  page.next();
  auto start = Clock::now();
  page.write(callLine("l", "readFile", {{"path", "large.bin"}, {"directory", "DOCUMENTS"}}));
  const std::string message = page.nextText();
  double seconds = secondsSince(start);
  const bool whole =
      message.ends_with(R"("}})") && message.find(R"("success":true)") != std::string::npos;
  std::printf("  %s message of %zu bytes in %.2f s; %s\n", whole ? "a whole" : "a FAILED",
              message.size(), seconds, host.figures().c_str());
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: serve_bench MEV_APP [--calls N] [--idle N] [--flood-calls N] "
                 "[--large-mib N]\n");
    return 2;
  }
  std::string app = argv[1];
  int calls = 100000, idle = 20000, floodCalls = 200, largeMib = 600;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (flag == "--calls") calls = value;
    if (flag == "--idle") idle = value;
    if (flag == "--flood-calls") floodCalls = value;
    if (flag == "--large-mib") largeMib = value;
  }
  // The idle connections are this process's descriptors too.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  rlimit wanted{static_cast<rlim_t>(idle) + 1000, static_cast<rlim_t>(idle) + 1000};
  if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Keep some for the bench's own pages and its reading of /proc.
    int available = static_cast<int>(limit.rlim_cur) - 1000;
    if (idle > available) {
      std::printf("(only %d descriptors here: %d idle connections instead of %d)\n",
                  static_cast<int>(limit.rlim_cur), available, idle);
      idle = available;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  auto work = std::filesystem::temp_directory_path() / ("serve-bench-" + std::to_string(getpid()));
  manyCalls(app, work, calls);
  idleConnections(app, work, idle);
  pageThatNeverReads(app, work, floodCalls);
  descriptorsUsedUp(app, work);
  largeResult(app, work, largeMib);
  std::filesystem::remove_all(work);
  return 0;
}
