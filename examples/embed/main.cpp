// A host of its own: the Filesystem and FileTransfer plug-ins and the Greeting plug-in, over
// mev-app's JSON Lines protocol on standard input and output.
//   embed-host CONTAINER_DIR

#include <future>
#include <memory>

#include <mev/FileTransferPlugin/FileTransferPlugin.h>
#include <mev/FilesystemPlugin/FilesystemPlugin.h>
#include <mev/platform/bridge/BridgeRuntime.h>
#include <mev/platform/bridge/PluginRegistry.h>
#include <mev/platform/bridge/StdioMessageChannel.h>
#include <mev/platform/exec/ThreadPool.h>
#include <mev/platform/foundation/PosixFileManager.h>
#include <mev/platform/log/Logger.h>
#include <mev/platform/net/TransferEngine.h>

#include "GreetingPlugin.h"

int main(int argc, char* argv[]) {
  using namespace mev::platform;
  if (argc != 2) return 2;
  // The sandbox every plug-in works in, and where log lines go.
  auto files = std::make_shared<const PosixFileManager>(argv[1]);
  if (!files->createStandardDirectories()) return 1;
  auto logger = std::make_shared<const Logger>(LogLevel::warn, "embed-host");
  // One network stack for every transfer: one engine thread, the callbacks on a small pool.
  auto pool = std::make_shared<exec::ThreadPool>(2);
  auto engine = std::make_shared<net::TransferEngine>(pool);

  // The plug-ins in the order of the ready line, each made as Plugin(bridge, id, name, files).
  bridge::PluginRegistry plugins;
  plugins.add<mev::FilesystemPlugin>("FilesystemPlugin", "Filesystem");
  plugins.add<mev::FileTransferPlugin>("FileTransferPlugin", "FileTransfer");
  plugins.add<GreetingPlugin>("GreetingPlugin", "Greeting");
  auto runtime =
      std::make_shared<bridge::BridgeRuntime>(files, plugins.registrations(), logger, engine);

  // One client on standard input and output. The channel closes once the input has ended and
  // every call has had its final message.
  // Standard input is read in one job on a pool of its own, which outlives the channel.
  std::promise<void> closed;
  auto readingPool = std::make_shared<exec::ThreadPool>(1);
  auto channel = bridge::StdioMessageChannel::overStandardStreams(
      [&] { closed.set_value(); }, bridge::StdioMessageChannel::defaultMaxMessageBytes,
      readingPool);
  runtime->attach(channel);
  closed.get_future().wait();
  engine->shutdown();  // transfers still running end as cancelled, their callbacks on the pool
  pool->shutdown();
  channel->stopReading();
  runtime.reset();
  channel.reset();
  readingPool->shutdown();
  return 0;
}
