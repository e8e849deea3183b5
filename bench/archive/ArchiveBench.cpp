// Directory watches and archives through the real mev-app --stdio, next to bsdtar doing the
// same work, with min and median of several runs and the peak RSS of each side.
//
//   archive_bench [--entries N] [--mib N] [--runs N] [--changes N]
//
//   watch     from a file written in a watched directory to its "fileChange" event, for
//             --changes writes one after another (default 200): p50, p95 and the worst.
//   extract   a zip of --entries files (default 20,000) holding --mib MiB (default 256), unpacked
//             by one "extract" call. Peer: bsdtar -xf FILE.zip -C DIR, into the same disk.
//   compress  the unpacked tree packed back by one "compress" call to tar.zst.
//             Peer: bsdtar --zstd -cf FILE.tar.zst -C DIR NAME.
//
// Each run starts from a deleted output; the sides alternate which goes first. Peak RSS is the
// host's high-water mark (VmHWM) over the whole bench and the peer's as GNU time reports it.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "MevAppProcess.h"
#include "PeerRuns.h"
#include "TempContainer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Host = mev::bench::BenchHost;
using mev::bench::Figures;
using mev::bench::quoted;
using mev::bench::runPeer;
using mev::bench::secondsSince;
using mev::testing::MevAppProcess;
using mev::testing::TempContainer;
using nlohmann::json;

constexpr std::uint64_t MiB = 1 << 20;
constexpr std::chrono::minutes patience{10};

struct Settings {
  std::uint64_t entries = 20000;
  std::uint64_t mib = 256;
  int runs = 3;
  int changes = 200;
};

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--entries") settings.entries = std::stoull(argv[i + 1]);
    if (flag == "--mib") settings.mib = std::stoull(argv[i + 1]);
    if (flag == "--runs") settings.runs = std::stoi(argv[i + 1]);
    if (flag == "--changes") settings.changes = std::stoi(argv[i + 1]);
  }
  return settings;
}

/// A tree of `entries` files in 100 folders, `mib` MiB in all: half of each file random, half
/// text, so that packing has work to do and unpacking inflates.
void makeTree(const std::string& root, const Settings& settings) {
  std::mt19937_64 random(7);
  const std::uint64_t size = settings.mib * MiB / settings.entries;
  std::string data(size, 'a');
  for (std::uint64_t i = 0; i < settings.entries; ++i) {
    const std::string folder = root + "/d" + std::to_string(i % 100);
    if (i < 100) fs::create_directories(folder);
    for (std::uint64_t at = 0; at + 8 <= size / 2; at += 8) {
      std::uint64_t word = random();
      std::memcpy(data.data() + at, &word, 8);
    }
    for (std::uint64_t at = size / 2; at < size; ++at)
      data[at] = static_cast<char>('a' + (at + i) % 23);
    std::ofstream(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary) << data;
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void watchLatency(Host& host, const TempContainer& container, const Settings& settings) {
  fs::create_directories(container.at("Documents/live"));
  json watched = host.call(host.id(), "watch", {{"path", "live"}, {"directory", "DOCUMENTS"}});
  const std::string watchId = watched["data"]["watchId"];
  std::vector<double> latencies;
  for (int i = 0; i < settings.changes; ++i) {
    const std::string name = "c" + std::to_string(i) + ".txt";
    auto start = Clock::now();
    std::ofstream(container.at("Documents/live/" + name)) << i;
    auto event = host.process.waitFor(
        [&](const json& m) {
          if (m.value("type", "") != "event" || m.value("eventName", "") != "fileChange")
            return false;
          const json& data = m["data"];
          if (data.value("watchId", "") != watchId || !data.contains("changes")) return false;
          for (const json& change : data["changes"]) {
            if (change["path"] == name) return true;
          }
          return false;
        },
        patience);
    if (!event) {
      std::cerr << "no fileChange for " << name << "\n";
      std::exit(1);
    }
    latencies.push_back(secondsSince(start) * 1000);
  }
  host.call(host.id(), "unwatch", {{"watchId", watchId}});
  std::printf("watch: write to its fileChange event (%d changes, one after another)\n",
              settings.changes);
  std::printf("  p50 %6.1f ms   p95 %6.1f ms   worst %6.1f ms\n", percentile(latencies, 0.5),
              percentile(latencies, 0.95), percentile(latencies, 1.0));
}

void report(const char* what, const Figures& ours, const Figures& peer, std::uint64_t hostPeak) {
  std::printf("%s (%zu runs)\n", what, ours.seconds.size());
  std::printf("  mev-app   min %7.3f s  median %7.3f s  host peak RSS %llu MiB\n", ours.min(),
              ours.median(), static_cast<unsigned long long>(hostPeak / MiB));
  std::printf(
      "  bsdtar    min %7.3f s  median %7.3f s  peak RSS %llu MiB   ratio (ours/peer, min) "
      "%.2f, median %.2f\n",
      peer.min(), peer.median(), static_cast<unsigned long long>(peer.peakBytes / MiB),
      ours.min() / peer.min(), ours.median() / peer.median());
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  TempContainer container;
  const std::string documents = container.at("Documents");
  const std::string report_ = container.at("tmp/time.txt");
  makeTree(documents + "/tree", settings);
  std::uint64_t ignored = 0;
  runPeer("bsdtar --format zip -cf " + quoted(documents + "/tree.zip") + " -C " +
              quoted(documents) + " tree",
          ignored, report_);
  fs::remove_all(documents + "/tree");
  Host host(container);

  watchLatency(host, container, settings);

  Figures ours, peer;
  for (int run = 0; run < settings.runs; ++run) {
    auto ourRun = [&] {
      fs::remove_all(documents + "/x");
      auto start = Clock::now();
      host.call(host.id(), "extract",
                {{"path", "tree.zip"}, {"directory", "DOCUMENTS"}, {"to", "x"}});
      ours.seconds.push_back(secondsSince(start));
    };
    auto peerRun = [&] {
      fs::remove_all(documents + "/y");
      fs::create_directories(documents + "/y");
      peer.seconds.push_back(runPeer(
          "bsdtar -xf " + quoted(documents + "/tree.zip") + " -C " + quoted(documents + "/y"),
          peer.peakBytes, report_));
    };
    if (run % 2 == 0) {
      ourRun();
      peerRun();
    } else {
      peerRun();
      ourRun();
    }
  }
  char title[160];
  std::snprintf(title, sizeof title, "extract a zip of %llu entries, %llu MiB",
                static_cast<unsigned long long>(settings.entries),
                static_cast<unsigned long long>(settings.mib));
  report(title, ours, peer, host.process.peakResidentBytes());

  Figures oursPack, peerPack;
  for (int run = 0; run < settings.runs; ++run) {
    auto ourRun = [&] {
      fs::remove(documents + "/a.tar.zst");
      auto start = Clock::now();
      host.call(host.id(), "compress",
                {{"path", "x/tree"},
                 {"directory", "DOCUMENTS"},
                 {"to", "a.tar.zst"},
                 {"format", "tar.zst"}});
      oursPack.seconds.push_back(secondsSince(start));
    };
    auto peerRun = [&] {
      fs::remove(documents + "/b.tar.zst");
      peerPack.seconds.push_back(runPeer("bsdtar --zstd -cf " + quoted(documents + "/b.tar.zst") +
                                             " -C " + quoted(documents + "/x") + " tree",
                                         peerPack.peakBytes, report_));
    };
    if (run % 2 == 0) {
      ourRun();
      peerRun();
    } else {
      peerRun();
      ourRun();
    }
  }
  std::snprintf(title, sizeof title,
                "compress the tree to tar.zst (ours %llu MiB, bsdtar's %llu MiB)",
                static_cast<unsigned long long>(fs::file_size(documents + "/a.tar.zst") / MiB),
                static_cast<unsigned long long>(fs::file_size(documents + "/b.tar.zst") / MiB));
  report(title, oursPack, peerPack, host.process.peakResidentBytes());
  return 0;
}
