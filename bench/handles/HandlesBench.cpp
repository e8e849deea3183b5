// File handles and hashes through the real mev-app --stdio, next to the shell tools that do the
// same work, with min and median of several runs and the peak RSS of each side.
//
//   handles_bench [--mib N] [--runs N]
//
//   write   N MiB (default 1024) in "write" calls of 4 MiB base64 each, two in flight, on one
//           handle; timed from the first write to the last result, and to the end of "close"
//           (which synchronises the file to the disk). Peer: base64 -d < FILE.b64 > FILE, and
//           the same followed by sync FILE.
//   hash    "hash" sha256 of an N MiB file in the page cache, one call to a running host.
//           Peer: sha256sum FILE.
//
// Each run starts from a deleted output file; the sides alternate which goes first. Peak RSS is
// the host's high-water mark (VmHWM) and the peer's as GNU time reports it.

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
#include "mev/platform/foundation/Base64.h"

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
constexpr std::uint64_t piece = 4 * MiB;
constexpr int inFlight = 2;
constexpr std::chrono::minutes patience{10};

struct Settings {
  std::uint64_t mib = 1024;
  int runs = 5;
};

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--mib") settings.mib = std::stoull(argv[i + 1]);
    if (flag == "--runs") settings.runs = std::stoi(argv[i + 1]);
  }
  return settings;
}

// --- write -----------------------------------------------------------------------------------

struct WriteRun {
  double writes = 0;  // first write to last result
  double closed = 0;  // to the end of "close"
};

WriteRun writeThroughHandles(const TempContainer& container, const std::vector<std::string>& texts,
                             std::uint64_t pieces, std::uint64_t& peakBytes) {
  Host host(container);
  json opened =
      host.call("open", "open", {{"path", "out.bin"}, {"directory", "DOCUMENTS"}, {"mode", "w"}});
  const std::string handle = opened["data"]["handle"];
  // The lines are made before the clock starts, as the peer's input file is.
  std::vector<std::string> lines;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    lines.push_back(json{{"type", "call"},
                         {"callbackId", std::to_string(i)},
                         {"pluginId", "Filesystem"},
                         {"methodName", "write"},
                         {"options", {{"handle", handle}, {"data", texts[i % texts.size()]}}}}
                        .dump() +
                    "\n");
  }
  auto start = Clock::now();
  std::uint64_t sent = 0;
  for (std::uint64_t done = 0; done < pieces; ++done) {
    while (sent < pieces && sent < done + inFlight) host.process.sendRaw(lines[sent++], patience);
    host.resultOf(std::to_string(done));
  }
  WriteRun run;
  run.writes = secondsSince(start);
  peakBytes = std::max(peakBytes, host.process.peakResidentBytes());
  host.call("close", "close", {{"handle", handle}});
  run.closed = secondsSince(start);
  host.process.closeStdin();
  host.process.waitForExit(patience);
  return run;
}

void benchWrite(const Settings& settings) {
  TempContainer container;
  const std::uint64_t pieces = settings.mib * MiB / piece;
  // 16 distinct random pieces, cycled; the peer decodes the same text.
  std::mt19937_64 random(42);
  std::vector<std::string> texts;
  for (int i = 0; i < 16; ++i) {
    mev::platform::Data bytes(piece);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    texts.push_back(mev::platform::base64Encode(bytes));
  }
  const std::string input = container.at("input.b64");
  {
    std::ofstream out(input, std::ios::binary);
    for (std::uint64_t i = 0; i < pieces; ++i) out << texts[i % texts.size()];
  }
  const std::string output = container.at("Documents/out.bin");
  const std::string peerOutput = container.at("peer.bin");
  const std::string report = container.at("peer-rss.txt");
  Figures ours, oursClosed, peer, peerSynced;
  for (int run = 0; run < settings.runs; ++run) {
    auto oursOnce = [&] {
      fs::remove(output);
      WriteRun r = writeThroughHandles(container, texts, pieces, ours.peakBytes);
      ours.seconds.push_back(r.writes);
      oursClosed.seconds.push_back(r.closed);
    };
    auto peerOnce = [&] {
      fs::remove(peerOutput);
      peer.seconds.push_back(runPeer("base64 -d < " + quoted(input) + " > " + quoted(peerOutput),
                                     peer.peakBytes, report));
      fs::remove(peerOutput);
      peerSynced.seconds.push_back(runPeer("base64 -d < " + quoted(input) + " > " +
                                               quoted(peerOutput) + " && sync " +
                                               quoted(peerOutput),
                                           peerSynced.peakBytes, report));
    };
    if (run % 2) {
      peerOnce();
      oursOnce();
    } else {
      oursOnce();
      peerOnce();
    }
  }
  if (fs::file_size(output) != pieces * piece) {
    std::cerr << "the written file has " << fs::file_size(output) << " bytes\n";
    std::exit(1);
  }
  const double mib = static_cast<double>(settings.mib);
  std::printf("write %llu MiB in 4 MiB base64 calls (%d runs; MiB/s from min, median s)\n",
              static_cast<unsigned long long>(settings.mib), settings.runs);
  std::printf(
      "  mev-app writes         min %7.3f s  median %7.3f s  %6.0f MiB/s  peak RSS %llu MiB\n",
      ours.min(), ours.median(), mib / ours.min(),
      static_cast<unsigned long long>(ours.peakBytes / MiB));
  std::printf(
      "  base64 -d > FILE       min %7.3f s  median %7.3f s  %6.0f MiB/s  peak RSS %llu MiB"
      "   ratio (peer/ours, min) %.2f\n",
      peer.min(), peer.median(), mib / peer.min(),
      static_cast<unsigned long long>(peer.peakBytes / MiB), peer.min() / ours.min());
  std::printf("  mev-app writes+close   min %7.3f s  median %7.3f s  %6.0f MiB/s (close fsyncs)\n",
              oursClosed.min(), oursClosed.median(), mib / oursClosed.min());
  std::printf(
      "  base64 -d; sync FILE   min %7.3f s  median %7.3f s  %6.0f MiB/s"
      "   ratio (peer/ours, min) %.2f\n",
      peerSynced.min(), peerSynced.median(), mib / peerSynced.min(),
      peerSynced.min() / oursClosed.min());
}

// --- hash ------------------------------------------------------------------------------------

void benchHash(const Settings& settings) {
  TempContainer container;
  const std::string path = container.at("Documents/big.bin");
  {
    std::mt19937_64 random(7);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(MiB / 8);
    for (std::uint64_t i = 0; i < settings.mib; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), MiB);
    }
  }
  const std::string report = container.at("peer-rss.txt");
  std::uint64_t ignored = 0;
  runPeer("cat " + quoted(path) + " > /dev/null", ignored, report);  // into the page cache
  Host host(container);
  Figures ours, peer;
  std::string oursHex;
  int id = 0;
  for (int run = 0; run < settings.runs; ++run) {
    auto oursOnce = [&] {
      auto start = Clock::now();
      json result = host.call(std::to_string(id++), "hash",
                              {{"path", "big.bin"}, {"directory", "DOCUMENTS"}});
      ours.seconds.push_back(secondsSince(start));
      oursHex = result["data"]["hash"];
    };
    auto peerOnce = [&] {
      peer.seconds.push_back(
          runPeer("sha256sum " + quoted(path) + " > /dev/null", peer.peakBytes, report));
    };
    if (run % 2) {
      peerOnce();
      oursOnce();
    } else {
      oursOnce();
      peerOnce();
    }
  }
  ours.peakBytes = host.process.peakResidentBytes();
  // The digests must agree, or the figures mean nothing.
  FILE* pipe = popen(("sha256sum " + quoted(path)).c_str(), "r");
  char hex[65] = {};
  std::size_t read = pipe ? std::fread(hex, 1, 64, pipe) : 0;
  if (pipe) pclose(pipe);
  if (std::string(hex, read) != oursHex) {
    std::cerr << "hash differs from sha256sum: " << oursHex << "\n";
    std::exit(1);
  }
  const double mib = static_cast<double>(settings.mib);
  std::printf("hash sha256 of %llu MiB in the page cache (%d runs)\n",
              static_cast<unsigned long long>(settings.mib), settings.runs);
  std::printf(
      "  mev-app hash           min %7.3f s  median %7.3f s  %6.0f MiB/s  peak RSS %llu MiB\n",
      ours.min(), ours.median(), mib / ours.min(),
      static_cast<unsigned long long>(ours.peakBytes / MiB));
  std::printf(
      "  sha256sum FILE         min %7.3f s  median %7.3f s  %6.0f MiB/s  peak RSS %llu MiB"
      "   ratio (peer/ours, min) %.2f\n",
      peer.min(), peer.median(), mib / peer.min(),
      static_cast<unsigned long long>(peer.peakBytes / MiB), peer.min() / ours.min());
  host.process.closeStdin();
  host.process.waitForExit(patience);
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  benchWrite(settings);
  benchHash(settings);
  return 0;
}
