// A background download through the real mev-app --stdio whose host is killed with SIGKILL at
// random points and started again: the download goes on by itself at every start and must end
// byte-identical, fetching again at most 8 MiB per kill. The server paces the body so that the
// kills fall inside it; what it sent beyond the file's size is what the kills cost.
//
//   background_bench [--mib 256] [--kills 20] [--seed N]

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestServer.h"
#include "MevAppProcess.h"
#include "ServedFile.h"
#include "TempContainer.h"
#include "mev/platform/foundation/URL.h"

namespace {

using json = nlohmann::json;
using mev::testing::MevAppProcess;

constexpr std::chrono::minutes patience{10};

struct Options {
  std::uint64_t mib = 256;
  int kills = 20;
  std::uint64_t seed = std::random_device{}();
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::uint64_t value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--mib") options.mib = value;
    if (flag == "--kills") options.kills = static_cast<int>(value);
    if (flag == "--seed") options.seed = value;
  }
  return options;
}

std::string body(std::uint64_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

std::unique_ptr<MevAppProcess> startHost(const mev::testing::TempContainer& container) {
  auto host = std::make_unique<MevAppProcess>(
      std::vector<std::string>{"--stdio", "--container", container.path()}, container.path());
  if (!host->nextMessage(patience)) {
    std::cerr << "the host did not start: " << host->stderrText() << "\n";
    std::exit(1);
  }
  return host;
}

// Whether the transfer ends done at this start (or had ended before it).
bool finishes(MevAppProcess& host) {
  host.send(R"({"type":"call","callbackId":"list","pluginId":"FileTransfer",)"
            R"("methodName":"listTransfers","options":{}})");
  auto listed = host.waitFor(
      [](const json& m) { return m.value("type", "") == "result" && m["callbackId"] == "list"; },
      patience);
  if (listed && (*listed)["data"]["transfers"].at(0)["state"] == "done") return true;
  auto ended = host.waitFor(
      [](const json& m) {
        return m.value("eventName", "") == "transferState" && m["data"]["id"] == "big" &&
               (m["data"]["state"] == "done" || m["data"]["state"] == "failed");
      },
      patience);
  if (ended && (*ended)["data"]["state"] == "done") return true;
  std::cerr << "the download did not end well: " << (ended ? ended->dump() : "no end") << "\n"
            << host.stderrText();
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const std::uint64_t size = options.mib << 20;
  const std::string content = body(size);
  mev::testing::HttpTestServer server;
  auto served = std::make_shared<mev::testing::ServedFile>(content);
  // Small pieces, about 4 s for the whole file: the kills land inside it, and inside a piece.
  served->behaviour.pieceSize = 64 << 10;
  served->behaviour.pause = std::chrono::milliseconds(1);
  server.route("/big.bin", served->handler());
  mev::testing::TempContainer container;
  const std::string path =
      mev::platform::URL::fileURL(container.at("Documents/big.bin")).absoluteString();

  std::mt19937_64 random(options.seed);
  std::uniform_int_distribution<int> delay(40, 160);
  const auto started = std::chrono::steady_clock::now();
  for (int kill = 0; kill <= options.kills; ++kill) {
    auto host = startHost(container);
    if (kill == 0) {
      host->send(json{
          {"type", "call"},
          {"callbackId", "1"},
          {"pluginId", "FileTransfer"},
          {"methodName", "downloadFile"},
          {"options",
           {{"url", server.url("/big.bin")}, {"path", path}, {"id", "big"}, {"background", true}}}}
                     .dump());
      // Killed only once the host has taken the call and recorded the transfer.
      host->waitFor([](const json& m) { return m.value("eventName", "") == "transferState"; },
                    patience);
    }
    if (kill == options.kills) {
      // The last start: it goes on by itself to the end.
      if (!finishes(*host)) return 1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    ::kill(host->pid(), SIGKILL);
    host->waitForExit();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::ifstream file(container.at("Documents/big.bin"), std::ios::binary);
  const std::string received((std::istreambuf_iterator<char>(file)), {});
  const bool identical = received == content;
  const std::uint64_t sent = server.bodyBytesSent();
  const double again = static_cast<double>(sent > size ? sent - size : 0);
  const double perKill = options.kills ? again / options.kills : 0;
  std::cout << "background download of " << options.mib << " MiB, " << options.kills
            << " kills (seed " << options.seed << "): " << (identical ? "identical" : "DIFFERENT")
            << ", " << served->rangesAsked().size() << " requests, " << sent << " bytes sent for "
            << size << ", " << (again / 1024) << " KiB fetched again, " << (perKill / 1024)
            << " KiB per kill, " << seconds << " s\n";
  return identical && perKill <= 8.0 * (1 << 20) ? 0 : 1;
}
