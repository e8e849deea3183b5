// Downloads and uploads through MEVFLTRManager next to curl, against the same server on
// 127.0.0.1, with the ratio of their throughputs side by side; then many downloads at once.
//
//   transfer_bench [--download-mib N] [--checksum-mib N] [--upload-mib N] [--parallel N]
//                  [--parallel-mib N] [--many N] [--many-kib N] [--small N] [--small-kib N]
//                  [--in-flight N] [--runs N] [--dir DIR]
//
// Every pair runs `--runs` times; the minimum and the median time of each side are reported.
// Ratios are curl's time over ours: 1.0 is as fast as curl, above is faster. Peak RSS is a
// process's high-water mark, read from /proc/<pid>/status. The downloads at once run in a child
// process of their own (this program again, with --client) against the server in this one, so
// that its peak RSS is the transfers' alone: neither the server's buffers nor the earlier rows
// count. So does the download checked with "checksum" sha256, timed as a whole process next to
// `curl -s URL | sha256sum`.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HttpTestServer.h"
#include "mev/MEVFileTransferLib/MEVFLTRManager.h"
#include "mev/platform/exec/ThreadPool.h"
#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/PosixFileManager.h"
#include "mev/platform/net/TransferEngine.h"
#include "mev/platform/streams/Sink.h"

namespace {

namespace fs = std::filesystem;
using mev::MEVFLTRHttpOptions;
using mev::MEVFLTRManager;
using mev::MEVFLTRTransferResult;
using mev::MEVFLTRUploadOptions;
using mev::platform::URL;
using mev::testing::HttpTestServer;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t MiB = 1 << 20;

struct Settings {
  std::uint64_t downloadMiB = 1024;
  std::uint64_t checksumMiB = 1024;
  std::uint64_t uploadMiB = 256;
  int parallel = 32;
  std::uint64_t parallelMiB = 16;
  int many = 200;
  std::uint64_t manyKiB = 256;
  int small = 1000;
  std::uint64_t smallKiB = 16;
  int inFlight = 32;
  int runs = 5;
  std::string directory;
};

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--download-mib") settings.downloadMiB = std::stoull(value);
    if (flag == "--checksum-mib") settings.checksumMiB = std::stoull(value);
    if (flag == "--upload-mib") settings.uploadMiB = std::stoull(value);
    if (flag == "--parallel") settings.parallel = std::stoi(value);
    if (flag == "--parallel-mib") settings.parallelMiB = std::stoull(value);
    if (flag == "--many") settings.many = std::stoi(value);
    if (flag == "--many-kib") settings.manyKiB = std::stoull(value);
    if (flag == "--small") settings.small = std::stoi(value);
    if (flag == "--small-kib") settings.smallKiB = std::stoull(value);
    if (flag == "--in-flight") settings.inFlight = std::stoi(value);
    if (flag == "--runs") settings.runs = std::stoi(value);
    if (flag == "--dir") settings.directory = value;
  }
  return settings;
}

/// The network stack as mev-app makes it: one transfer engine, its callbacks on a pool of two
/// threads; shut down in that order at the end.
struct Network {
  std::shared_ptr<mev::platform::exec::ThreadPool> pool =
      std::make_shared<mev::platform::exec::ThreadPool>(2);
  std::shared_ptr<mev::platform::net::TransferEngine> engine =
      std::make_shared<mev::platform::net::TransferEngine>(pool);
  ~Network() {
    engine->shutdown();
    pool->shutdown();
  }
};

/// A byte of the content of file `seed` at `offset`: every file differs, every block too.
char contentByte(std::uint64_t seed, std::uint64_t offset) {
  return static_cast<char>((offset * 131 + seed * 7919 + (offset >> 12)) & 0xFF);
}

void writeContent(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::string block(MiB, '\0');
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    std::uint64_t n = std::min<std::uint64_t>(MiB, size - done);
    block.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) block[i] = contentByte(seed, done + i);
    out.write(block.data(), static_cast<std::streamsize>(n));
  }
}

bool hasContent(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  std::error_code ec;
  if (fs::file_size(path, ec) != size || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::string block(MiB, '\0');
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    std::uint64_t n = std::min<std::uint64_t>(MiB, size - done);
    block.resize(n);
    in.read(block.data(), static_cast<std::streamsize>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
      if (block[i] != contentByte(seed, done + i)) return false;
    }
  }
  return true;
}

std::uint64_t peakRSSKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

/// Waits for the end of a transfer's stream; true when it finished (not failed).
class Waiter {
 public:
  explicit Waiter(MEVFLTRManager::Outcome started) {
    if (!started) {
      std::cerr << "not started: " << started.error().description() << "\n";
      done_ = true;
      return;
    }
    keep_ = mev::platform::streams::sink<MEVFLTRTransferResult>(
        **started,
        [this](mev::platform::streams::Completion end) {
          std::lock_guard lock(mutex_);
          if (!end.isFinished()) {
            std::cerr << "failed: " << end.error()->as<mev::MEVFLTRException>()->description()
                      << "\n";
          }
          ok_ = end.isFinished();
          done_ = true;
          changed_.notify_all();
        },
        [](MEVFLTRTransferResult) {});
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    return ok_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool ok_ = false;
  mev::platform::streams::AnyCancellable keep_;
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

template <class F>
double timed(F&& run) {
  auto start = Clock::now();
  if (!run()) {
    std::cerr << "run failed\n";
    std::exit(1);
  }
  return seconds(Clock::now() - start);
}

bool shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

MEVFLTRHttpOptions options(std::string method, MEVFLTRHttpOptions::Headers headers = {}) {
  return MEVFLTRHttpOptions(std::move(method), {}, std::move(headers), 60, false, true);
}

/// The minimum and the median of the times of several runs.
struct Times {
  std::vector<double> runs;
  double min() const { return *std::min_element(runs.begin(), runs.end()); }
  double median() const {
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

/// One row: throughput of the minimum and the median time of each side, their ratios, and this
/// process's peak RSS so far (the server's share included; see the downloads at once for ours
/// alone).
void report(const std::string& name, std::uint64_t bytes, const Times& ours, const Times& curl) {
  auto rate = [&](double time) { return bytes / time / MiB; };
  std::printf(
      "%-26s min %6.0f MiB/s  curl %6.0f MiB/s  ratio %.2f | median %6.0f MiB/s  curl %6.0f "
      "MiB/s  ratio %.2f   peak RSS %llu MiB\n",
      name.c_str(), rate(ours.min()), rate(curl.min()), curl.min() / ours.min(),
      rate(ours.median()), rate(curl.median()), curl.median() / ours.median(),
      static_cast<unsigned long long>(peakRSSKiB() / 1024));
  std::fflush(stdout);
}

/// Runs both sides `runs` times, alternating which goes first; `beforeOurs` and `beforeCurl` run
/// before each run of their side.
template <class Ours, class Curl, class BeforeOurs, class BeforeCurl>
std::pair<Times, Times> sideBySide(int runs, Ours&& ours, Curl&& curl, BeforeOurs&& beforeOurs,
                                   BeforeCurl&& beforeCurl) {
  Times mine, theirs;
  auto runOurs = [&] {
    beforeOurs();
    mine.runs.push_back(timed(ours));
  };
  auto runCurl = [&] {
    beforeCurl();
    theirs.runs.push_back(timed(curl));
  };
  for (int run = 0; run < runs; ++run) {
    if (run % 2 == 0) {
      runOurs();
      runCurl();
    } else {
      runCurl();
      runOurs();
    }
  }
  return {mine, theirs};
}

constexpr std::string_view multipartTail = "\r\n--++++MEVFLTRBoundary--\r\n";

/// Whether the one body in `sink` is our multipart body of the file of `size` bytes made with
/// `seed`: the file part's header fields, the file's bytes, the closing line, nothing else.
bool isMultipartBody(const std::string& sink, std::uint64_t size, std::uint64_t seed,
                     const std::string& fileName) {
  std::vector<fs::path> bodies{fs::directory_iterator(sink), fs::directory_iterator()};
  if (bodies.size() != 1) return false;
  std::ifstream in(bodies[0], std::ios::binary);
  const std::string start =
      "--++++MEVFLTRBoundary\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"" +
      fileName + "\"\r\nContent-Type: ";
  std::string head(start.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (head != start) return false;
  std::string line;
  if (!std::getline(in, line) || line.empty() || line.back() != '\r') return false;  // the type
  if (!std::getline(in, line) || line != "\r") return false;
  std::string block(MiB, '\0');
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    std::uint64_t n = std::min<std::uint64_t>(MiB, size - done);
    block.resize(n);
    if (!in.read(block.data(), static_cast<std::streamsize>(n))) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (block[i] != contentByte(seed, done + i)) return false;
    }
  }
  std::string tail((std::istreambuf_iterator<char>(in)), {});
  return tail == multipartTail;
}

/// Client mode: `count` downloads of /p0../pN-1 (each `size` bytes of seed 100 + i) from the
/// server at `port`, all started together into the container `root`. Prints one line with the
/// outcome and this process's peak RSS; fails unless every body arrived right.
int runClient(int port, int count, std::uint64_t size, const std::string& root) {
  auto fileManager = std::make_shared<mev::platform::PosixFileManager>(root);
  (void)fileManager->createStandardDirectories();
  Network network;
  MEVFLTRManager manager(fileManager, network.engine);
  const std::string server = "http://127.0.0.1:" + std::to_string(port);
  std::vector<std::unique_ptr<Waiter>> waiters;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    waiters.push_back(std::make_unique<Waiter>(manager.downloadFile(
        *URL::parse(server + "/p" + std::to_string(i)),
        URL::fileURL(root + "/Documents/p" + std::to_string(i) + ".bin"), options("GET"))));
  }
  int finished = 0;
  for (auto& waiter : waiters) finished += waiter->wait() ? 1 : 0;
  double elapsed = seconds(Clock::now() - start);
  int correct = 0;
  for (int i = 0; i < count; ++i) {
    correct += hasContent(root + "/Documents/p" + std::to_string(i) + ".bin", size, 100 + i);
  }
  std::printf("%d finished, %d with the right bytes, %.2f s (%.0f MiB/s)   peak RSS %.1f MiB\n",
              finished, correct, elapsed, count * size / elapsed / MiB,
              static_cast<double>(peakRSSKiB()) / 1024);
  return correct == count ? 0 : 1;
}

/// Checksum mode: one download of /checked from the server at `port` into the container `root`
/// with "checksum" sha256 `hex`, as the plug-in starts it. Writes this process's peak RSS (KiB)
/// to `root`/rss; fails unless the download finished, its digest matching.
int runChecksumClient(int port, const std::string& root, const std::string& hex) {
  auto fileManager = std::make_shared<mev::platform::PosixFileManager>(root);
  (void)fileManager->createStandardDirectories();
  Network network;
  MEVFLTRManager manager(fileManager, network.engine);
  mev::MEVFLTRTransferControl control;
  control.checksum = {{mev::platform::Digest::Algorithm::sha256, hex}};
  auto started =
      manager.startDownload(*URL::parse("http://127.0.0.1:" + std::to_string(port) + "/checked"),
                            URL::fileURL(root + "/Documents/checked.bin"), options("GET"), control);
  if (!started) return 1;
  Waiter waiter(MEVFLTRManager::Outcome((*started)->publisher()));
  const bool finished = waiter.wait();
  std::ofstream(root + "/rss") << peakRSSKiB();
  return finished ? 0 : 1;
}

/// Downloads `url` `count` times into `directory`/0.., keeping `inFlight` downloads running until
/// all have ended; true when every one finished.
bool downloadInFlight(MEVFLTRManager& manager, const std::string& url, const std::string& directory,
                      int count, int inFlight) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int ended = 0;
  bool allFinished = true;
  auto end = [&](bool finished) {
    std::lock_guard lock(mutex);
    --running;
    ++ended;
    allFinished = allFinished && finished;
    changed.notify_all();
  };
  std::vector<mev::platform::streams::AnyCancellable> streams;
  streams.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return running < inFlight; });
      ++running;
    }
    auto started = manager.downloadFile(
        *URL::parse(url), URL::fileURL(directory + "/" + std::to_string(i)), options("GET"));
    if (!started) {
      end(false);
      continue;
    }
    streams.push_back(mev::platform::streams::sink<MEVFLTRTransferResult>(
        **started, [&](mev::platform::streams::Completion done) { end(done.isFinished()); },
        [](MEVFLTRTransferResult) {}));
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return ended == count; });
  return allFinished;
}

std::string sha256Of(const std::string& path) {
  mev::platform::Digest digest(mev::platform::Digest::Algorithm::sha256);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(MiB);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    digest.update(mev::platform::Bytes(reinterpret_cast<const std::uint8_t*>(block.data()),
                                       static_cast<std::size_t>(in.gcount())));
  }
  return digest.finishHex();
}

void clearDirectory(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--client") {
    return runClient(std::stoi(argv[2]), std::stoi(argv[3]), std::stoull(argv[4]), argv[5]);
  }
  if (argc == 5 && std::string(argv[1]) == "--checksum-client") {
    return runChecksumClient(std::stoi(argv[2]), argv[3], argv[4]);
  }
  Settings settings = parse(argc, argv);
  std::string base =
      settings.directory.empty() ? fs::temp_directory_path().string() : settings.directory;
  std::string pattern = base + "/mev-transfer-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  const std::string root = pattern;
  auto fileManager = std::make_shared<mev::platform::PosixFileManager>(root);
  (void)fileManager->createStandardDirectories();
  const std::string sink = root + "/sink";
  fs::create_directories(sink);

  HttpTestServer server;
  server.streamBodiesTo(sink, 0);
  server.route("/sink", HttpTestServer::Response::text(200, "ok"));
  Network network;
  MEVFLTRManager manager(fileManager, network.engine);
  std::printf("transfer bench in %s, %d runs of each side, min and median\n", root.c_str(),
              settings.runs);

  // --- One large download ----------------------------------------------------------------------
  {
    const std::uint64_t size = settings.downloadMiB * MiB;
    const std::string source = root + "/download.bin";
    writeContent(source, size, 1);
    HttpTestServer::Response big;
    big.bodyFile = source;
    server.route("/big", big);
    const std::string ours = root + "/Documents/ours.bin";
    const std::string theirs = root + "/curl.bin";
    auto runOurs = [&] {
      Waiter waiter(manager.downloadFile(*URL::parse(server.url("/big")), URL::fileURL(ours),
                                         options("GET")));
      return waiter.wait();
    };
    auto runCurl = [&] {
      return shell("curl -s -o '" + theirs + "' '" + server.url("/big") + "'");
    };
    // A side's file of the earlier run goes first, so that it does not wait for that write-back;
    // the order alternates so that neither side always pays for the other's.
    auto [mine, curl] = sideBySide(
        settings.runs, runOurs, runCurl, [&] { fs::remove(ours); }, [&] { fs::remove(theirs); });
    if (!hasContent(ours, size, 1) || !hasContent(theirs, size, 1)) {
      std::cerr << "download: wrong bytes\n";
      return 1;
    }
    report("download " + std::to_string(settings.downloadMiB) + " MiB", size, mine, curl);
    fs::remove(source);
    fs::remove(ours);
    fs::remove(theirs);
  }

  // --- One large download with a sha256 checksum, in a child process -------------------------
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  {
    const std::uint64_t size = settings.checksumMiB * MiB;
    const std::string source = root + "/checked.bin";
    writeContent(source, size, 2);
    const std::string hex = sha256Of(source);
    HttpTestServer::Response checked;
    checked.bodyFile = source;
    server.route("/checked", checked);
    const std::string client = root + "/checksum-client";
    const std::string curlDigest = root + "/curl.sha256";
    std::uint64_t peakKiB = 0;
    auto runOurs = [&] {
      if (!shell("'" + self + "' --checksum-client " + std::to_string(server.port()) + " '" +
                 client + "' " + hex)) {
        return false;
      }
      std::uint64_t kib = 0;
      std::ifstream(client + "/rss") >> kib;
      peakKiB = std::max(peakKiB, kib);
      return true;
    };
    auto runCurl = [&] {
      return shell("curl -s '" + server.url("/checked") + "' | sha256sum > '" + curlDigest + "'");
    };
    auto [mine, curl] = sideBySide(
        settings.runs, runOurs, runCurl, [&] { clearDirectory(client); },
        [&] { fs::remove(curlDigest); });
    std::string theirs;
    std::ifstream(curlDigest) >> theirs;
    if (theirs != hex) {
      std::cerr << "download with checksum: curl's digest differs\n";
      return 1;
    }
    report("download+sha256 " + std::to_string(settings.checksumMiB) + " MiB", size, mine, curl);
    std::printf("%-26s peak RSS of our process %.1f MiB\n", "",
                static_cast<double>(peakKiB) / 1024);
    std::fflush(stdout);
    clearDirectory(client);
    fs::remove(source);
    fs::remove(curlDigest);
  }

  // --- Uploads, raw and multipart --------------------------------------------------------------
  {
    const std::uint64_t size = settings.uploadMiB * MiB;
    const std::string source = root + "/Documents/upload.bin";
    writeContent(source, size, 2);
    const URL file = URL::fileURL(source);
    const URL target = *URL::parse(server.url("/sink"));
    struct Kind {
      std::string name;
      MEVFLTRHttpOptions httpOptions;
      std::string curlArguments;
      bool multipart;
    };
    const Kind kinds[] = {
        {"upload raw", options("PUT", {{"Content-Type", "application/octet-stream"}}),
         "-T '" + source + "'", false},
        {"upload multipart", options("POST"),
         "-F 'file=@" + source + ";type=application/octet-stream'", true},
    };
    // The server reads each body and keeps nothing of it while the runs are timed: its writes
    // would be most of either side's time.
    server.discardBodies(true);
    for (const auto& kind : kinds) {
      auto runOurs = [&] {
        Waiter waiter(manager.uploadFile(file, target, MEVFLTRUploadOptions(false, "file"),
                                         kind.httpOptions));
        return waiter.wait();
      };
      auto runCurl = [&] {
        return shell("curl -s -o /dev/null -H 'Expect:' " + kind.curlArguments + " '" +
                     server.url("/sink") + "'");
      };
      auto [mine, curl] = sideBySide(
          settings.runs, runOurs, runCurl, [&] { clearDirectory(sink); },
          [&] { clearDirectory(sink); });
      // One more run of ours, its body kept this time, shows the bytes on the wire.
      if (kind.multipart) {
        server.discardBodies(false);
        clearDirectory(sink);
        if (!runOurs() || !isMultipartBody(sink, size, 2, "upload.bin")) {
          std::cerr << "multipart upload: wrong bytes on the wire\n";
          return 1;
        }
        server.discardBodies(true);
      }
      report(kind.name + " " + std::to_string(settings.uploadMiB) + " MiB", size, mine, curl);
    }
    // A tus upload of the whole file in one PATCH, next to curl's PUT of it: a server of the
    // protocol's smallest shape (creation alone, no checksum), reading bodies as the sink does.
    server.route("/tus/", [](const HttpTestServer::Request& request) {
      if (request.method == "OPTIONS") {
        return HttpTestServer::Response::text(204, "").header("Tus-Extension", "creation");
      }
      return HttpTestServer::Response::text(201, "")
          .header("Tus-Resumable", "1.0.0")
          .header("Location", "/tus/upload");
    });
    server.route("/tus/upload", [](const HttpTestServer::Request& request) {
      const auto offset = std::stoull(request.header("Upload-Offset").value_or("0"));
      return HttpTestServer::Response::text(204, "")
          .header("Tus-Resumable", "1.0.0")
          .header("Upload-Offset", std::to_string(offset + request.bodySize));
    });
    auto runTus = [&] {
      auto transfer =
          manager.startTusUpload(file, *URL::parse(server.url("/tus/")), {}, options("POST"), {});
      Waiter waiter(transfer ? MEVFLTRManager::Outcome((*transfer)->publisher())
                             : MEVFLTRManager::Outcome(std::unexpected(transfer.error())));
      return waiter.wait();
    };
    auto runPut = [&] {
      return shell("curl -s -o /dev/null -H 'Expect:' -T '" + source + "' '" + server.url("/sink") +
                   "'");
    };
    auto [mine, curl] = sideBySide(
        settings.runs, runTus, runPut, [&] { clearDirectory(sink); },
        [&] { clearDirectory(sink); });
    report("upload tus " + std::to_string(settings.uploadMiB) + " MiB", size, mine, curl);
    server.discardBodies(false);
    clearDirectory(sink);
    fs::remove(source);
  }

  // --- Many small downloads, a few in flight, against one curl --parallel run -----------------
  {
    const std::uint64_t size = settings.smallKiB * 1024;
    const std::string source = root + "/small.bin";
    writeContent(source, size, 3);
    HttpTestServer::Response small;
    {
      std::ifstream in(source, std::ios::binary);
      small.body.assign(std::istreambuf_iterator<char>(in), {});
    }
    server.route("/small", small);
    const std::string ours = root + "/Documents/small";
    const std::string theirs = root + "/curl-small";
    // One curl process for every URL, as a config file: `curl --parallel` reuses its connections.
    const std::string config = root + "/small.curl";
    {
      std::ofstream out(config);
      for (int i = 0; i < settings.small; ++i) {
        out << "url = \"" << server.url("/small") << "\"\noutput = \"" << theirs << "/" << i
            << "\"\n";
      }
    }
    auto runOurs = [&] {
      return downloadInFlight(manager, server.url("/small"), ours, settings.small,
                              settings.inFlight);
    };
    auto runCurl = [&] {
      return shell("curl -s --no-progress-meter --parallel --parallel-max " +
                   std::to_string(settings.inFlight) + " -K '" + config + "'");
    };
    auto [mine, curl] = sideBySide(
        settings.runs, runOurs, runCurl, [&] { clearDirectory(ours); },
        [&] { clearDirectory(theirs); });
    for (int i = 0; i < settings.small; ++i) {
      if (!hasContent(ours + "/" + std::to_string(i), size, 3) ||
          !hasContent(theirs + "/" + std::to_string(i), size, 3)) {
        std::cerr << "small downloads: wrong bytes in " << i << "\n";
        return 1;
      }
    }
    report(std::to_string(settings.small) + " x " + std::to_string(settings.smallKiB) + " KiB, " +
               std::to_string(settings.inFlight) + " in flight",
           size * static_cast<std::uint64_t>(settings.small), mine, curl);
    std::printf("%-26s time min %.3f s  curl %.3f s | median %.3f s  curl %.3f s\n", "", mine.min(),
                curl.min(), mine.median(), curl.median());
    std::fflush(stdout);
    fs::remove_all(ours);
    fs::remove_all(theirs);
    fs::remove(source);
    fs::remove(config);
  }

  // --- Many downloads at once, each set in a child process of its own --------------------------
  struct Batch {
    int count;
    std::uint64_t size;
  };
  for (const Batch& batch : {Batch{settings.parallel, settings.parallelMiB * MiB},
                             Batch{settings.many, settings.manyKiB * 1024}}) {
    for (int i = 0; i < batch.count; ++i) {
      std::string source = root + "/parallel-" + std::to_string(i) + ".bin";
      writeContent(source, batch.size, 100 + i);
      HttpTestServer::Response response;
      response.bodyFile = source;
      server.route("/p" + std::to_string(i), response);
    }
    const std::string client = root + "/client";
    clearDirectory(client);
    std::printf("%d downloads at once of %llu KiB: ", batch.count,
                static_cast<unsigned long long>(batch.size / 1024));
    std::fflush(stdout);
    if (!shell("'" + self + "' --client " + std::to_string(server.port()) + " " +
               std::to_string(batch.count) + " " + std::to_string(batch.size) + " '" + client +
               "'")) {
      std::cerr << "downloads at once: not every body arrived right\n";
      return 1;
    }
    clearDirectory(client);
    for (int i = 0; i < batch.count; ++i)
      fs::remove(root + "/parallel-" + std::to_string(i) + ".bin");
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
