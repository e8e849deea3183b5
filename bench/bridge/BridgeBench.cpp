// Throughput of the bridge's JSON path: reading a call line with a long text, writing a result
// with a long text, and a stream of chunk results through a call and the stdio channel.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "mev/platform/bridge/BridgeCall.h"
#include "mev/platform/bridge/BridgeConnection.h"
#include "mev/platform/bridge/IncomingMessage.h"
#include "mev/platform/bridge/MessageBuffer.h"
#include "mev/platform/bridge/ProtocolMessage.h"
#include "mev/platform/bridge/StdioMessageChannel.h"

namespace {

using namespace mev;
using namespace mev::platform::bridge;

std::string base64Like(std::size_t size) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(size, 'A');
  for (std::size_t i = 0; i < size; ++i) text[i] = alphabet[(i * 7919) % 64];
  return text;
}

void BM_ParseCallLine(benchmark::State& state) {
  auto size = static_cast<std::size_t>(state.range(0));
  std::string line = R"({"type":"call","callbackId":"1","pluginId":"Filesystem",)"
                     R"("methodName":"writeFile","options":{"path":"a.bin","data":")" +
                     base64Like(size) + R"("}})";
  for (auto _ : state) {
    auto message = IncomingMessage::parse(line);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseCallLine)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_WriteResult(benchmark::State& state) {
  JsObject data{{"data", base64Like(static_cast<std::size_t>(state.range(0)))}};
  std::size_t written = 0;
  for (auto _ : state) {
    MessageBuffer buffer;
    ProtocolMessage::resolved(buffer.text(), {"1", "Filesystem", "readFile"}, false, &data);
    written = buffer.text().size();
    benchmark::DoNotOptimize(buffer.text().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_WriteResult)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMillisecond);

// One chunk result per iteration, as a chunked read sends them: resolve with keep-alive through
// a call, the connection and the stdio channel, written to /dev/null.
void BM_ChunkResultsThroughTheChannel(benchmark::State& state) {
  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto channel = std::make_shared<StdioMessageChannel>(source, sink);
  auto connection = std::make_shared<BridgeConnection>(channel);
  auto call =
      std::make_shared<BridgeCall>(connection, "1", "Filesystem", "readFileInChunks", std::nullopt,
                                   PluginMethodDescriptor::ReturnType::callback);
  std::string chunk = base64Like(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    call->setKeepAlive(true);
    call->resolve({{"data", chunk}});
  }
  call->setKeepAlive(false);
  call->resolve({{"data", ""}});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
  call.reset();
  connection.reset();
  channel.reset();
  close(sink);
  close(source);
}
BENCHMARK(BM_ChunkResultsThroughTheChannel)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20);

}  // namespace
