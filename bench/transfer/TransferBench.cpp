// Downloads and uploads through MEVFLTRManager next to curl, against the same server on
// 127.0.0.1, with the ratio of their throughputs side by side; then many downloads at once.
//
//   transfer_bench [--download-mib N] [--upload-mib N] [--parallel N] [--parallel-mib N]
//                  [--runs N] [--dir DIR]
//
// Ratios are curl's time over ours: 1.0 is as fast as curl, above is faster. Peak RSS is this
// process's high-water mark (server included), read from /proc/self/status.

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
#include <vector>

#include "HttpTestServer.h"
#include "mev/MEVFileTransferLib/MEVFLTRManager.h"
#include "mev/foundation/FileManager.h"
#include "mev/foundation/PosixFileManager.h"
#include "mev/streams/Sink.h"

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
  std::uint64_t uploadMiB = 256;
  int parallel = 32;
  std::uint64_t parallelMiB = 16;
  int runs = 3;
  std::string directory;
};

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--download-mib") settings.downloadMiB = std::stoull(value);
    if (flag == "--upload-mib") settings.uploadMiB = std::stoull(value);
    if (flag == "--parallel") settings.parallel = std::stoi(value);
    if (flag == "--parallel-mib") settings.parallelMiB = std::stoull(value);
    if (flag == "--runs") settings.runs = std::stoi(value);
    if (flag == "--dir") settings.directory = value;
  }
  return settings;
}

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

void report(const std::string& name, std::uint64_t bytes, double ours, double curl) {
  std::printf("%-28s %8.0f MiB/s  curl %8.0f MiB/s  ratio %.2f   peak RSS %llu MiB\n", name.c_str(),
              bytes / ours / MiB, bytes / curl / MiB, curl / ours,
              static_cast<unsigned long long>(peakRSSKiB() / 1024));
  std::fflush(stdout);
}

void clearDirectory(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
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
  MEVFLTRManager manager(fileManager);
  std::printf("transfer bench in %s, %d runs each, best run reported\n", root.c_str(),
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
    double best = 1e9, bestCurl = 1e9;
    for (int run = 0; run < settings.runs; ++run) {
      // Files of earlier runs go first, so that neither side waits for the other's write-back;
      // the order alternates for the same reason.
      fs::remove(ours);
      fs::remove(theirs);
      if (run % 2 == 0) {
        best = std::min(best, timed(runOurs));
        bestCurl = std::min(bestCurl, timed(runCurl));
      } else {
        bestCurl = std::min(bestCurl, timed(runCurl));
        best = std::min(best, timed(runOurs));
      }
    }
    if (!hasContent(ours, size, 1) || !hasContent(theirs, size, 1)) {
      std::cerr << "download: wrong bytes\n";
      return 1;
    }
    report("download " + std::to_string(settings.downloadMiB) + " MiB", size, best, bestCurl);
    fs::remove(source);
    fs::remove(ours);
    fs::remove(theirs);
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
    };
    const Kind kinds[] = {
        {"upload raw", options("PUT", {{"Content-Type", "application/octet-stream"}}),
         "-T '" + source + "'"},
        {"upload multipart", options("POST"),
         "-F 'file=@" + source + ";type=application/octet-stream'"},
    };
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
      double best = 1e9, bestCurl = 1e9;
      for (int run = 0; run < settings.runs; ++run) {
        clearDirectory(sink);
        if (run % 2 == 0) {
          best = std::min(best, timed(runOurs));
          clearDirectory(sink);
          bestCurl = std::min(bestCurl, timed(runCurl));
        } else {
          bestCurl = std::min(bestCurl, timed(runCurl));
          clearDirectory(sink);
          best = std::min(best, timed(runOurs));
        }
      }
      report(kind.name + " " + std::to_string(settings.uploadMiB) + " MiB", size, best, bestCurl);
    }
    clearDirectory(sink);
    fs::remove(source);
  }

  // --- Many downloads at once ------------------------------------------------------------------
  {
    const std::uint64_t size = settings.parallelMiB * MiB;
    for (int i = 0; i < settings.parallel; ++i) {
      std::string source = root + "/parallel-" + std::to_string(i) + ".bin";
      writeContent(source, size, 100 + i);
      HttpTestServer::Response response;
      response.bodyFile = source;
      server.route("/p" + std::to_string(i), response);
    }
    std::vector<std::unique_ptr<Waiter>> waiters;
    auto start = Clock::now();
    for (int i = 0; i < settings.parallel; ++i) {
      waiters.push_back(std::make_unique<Waiter>(manager.downloadFile(
          *URL::parse(server.url("/p" + std::to_string(i))),
          URL::fileURL(root + "/Documents/p" + std::to_string(i) + ".bin"), options("GET"))));
    }
    int finished = 0;
    for (auto& waiter : waiters) finished += waiter->wait() ? 1 : 0;
    double elapsed = seconds(Clock::now() - start);
    int correct = 0;
    for (int i = 0; i < settings.parallel; ++i) {
      correct += hasContent(root + "/Documents/p" + std::to_string(i) + ".bin", size, 100 + i);
    }
    std::printf(
        "%d downloads at once of %llu MiB: %d finished, %d with the right bytes, %.2f s "
        "(%.0f MiB/s)   peak RSS %llu MiB\n",
        settings.parallel, static_cast<unsigned long long>(settings.parallelMiB), finished, correct,
        elapsed, settings.parallel * size / elapsed / MiB,
        static_cast<unsigned long long>(peakRSSKiB() / 1024));
    if (correct != settings.parallel) return 1;
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
