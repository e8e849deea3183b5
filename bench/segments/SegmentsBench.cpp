// One download through MEVFLTRManager with "segments" N, as the plug-in starts it:
//
//   segments_bench URL DIR N     => "seconds 3.41 rss_kib 17800"
//
// The file goes to DIR/Documents/f.bin. Peak RSS is the process's high-water mark (VmHWM), so
// each run is a process of its own; run.sh compares N = 8 with N = 1.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "mev/MEVFileTransferLib/MEVFLTRManager.h"
#include "mev/platform/exec/ThreadPool.h"
#include "mev/platform/foundation/PosixFileManager.h"
#include "mev/platform/net/TransferEngine.h"
#include "mev/platform/streams/Sink.h"

namespace {

using mev::MEVFLTRManager;
using mev::MEVFLTRTransferResult;
using mev::platform::URL;

std::uint64_t peakRSSKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// The stack as mev-app makes it: one engine, callbacks on a pool of two threads.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: segments_bench URL DIR SEGMENTS\n";
    return 2;
  }
  auto url = URL::parse(argv[1]);
  const std::string root = argv[2];
  if (!url) return 2;
  auto fileManager = std::make_shared<mev::platform::PosixFileManager>(root);
  (void)fileManager->createStandardDirectories();
  Network network;
  MEVFLTRManager manager(fileManager, network.engine);
  mev::MEVFLTRTransferControl control;
  control.segments = std::stoi(argv[3]);
  const auto start = std::chrono::steady_clock::now();
  auto started =
      manager.startDownload(*url, URL::fileURL(root + "/Documents/f.bin"),
                            mev::MEVFLTRHttpOptions("GET", {}, {}, 60, false, true), control);
  if (!started) {
    std::cerr << "not started: " << started.error().description() << "\n";
    return 1;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool finished = false;
  auto keep = mev::platform::streams::sink<MEVFLTRTransferResult>(
      *(*started)->publisher(),
      [&](mev::platform::streams::Completion end) {
        std::lock_guard lock(mutex);
        if (!end.isFinished()) {
          std::cerr << "failed: " << end.error()->as<mev::MEVFLTRException>()->description()
                    << "\n";
        }
        finished = end.isFinished();
        done = true;
        changed.notify_all();
      },
      [](MEVFLTRTransferResult) {});
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds %.3f rss_kib %llu\n", seconds,
              static_cast<unsigned long long>(peakRSSKiB()));
  return finished ? 0 : 1;
}
