// mev-app: the host of the bridge. Parses the command line, prepares the sandbox container,
// registers the app's classes and plug-ins, and runs the application loop with the chosen
// transport.

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mev/App/AppDelegate.h"
#include "mev/App/HostOptions.h"
#include "mev/App/RegisterAppClasses.h"
#include "mev/App/RegisterPlugins.h"
#include "mev/FileTransferPlugin/BackgroundTransfers.h"
#include "mev/platform/bridge/DescriptorLimit.h"
#include "mev/platform/bridge/PipeCapacity.h"
#include "mev/platform/bridge/PluginRegistry.h"
#include "mev/platform/bridge/SceneEventForwarder.h"
#include "mev/platform/bridge/StdioMessageChannel.h"
#include "mev/platform/bridge/serve/BrowserLauncher.h"
#include "mev/platform/bridge/serve/BrowserServer.h"
#include "mev/platform/bridge/serve/BundledWebApp.h"
#include "mev/platform/bridge/serve/ExitDeadline.h"
#include "mev/platform/bridge/serve/TerminationSignal.h"
#include "mev/platform/exec/ThreadPool.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/MemoryTuning.h"
#include "mev/platform/foundation/PosixFileManager.h"
#include "mev/platform/log/Logger.h"
#include "mev/platform/net/NetworkLibrary.h"
#include "mev/platform/net/TransferEngine.h"
#include "mev/platform/ui/UIApplicationMain.h"
#include "mev/platform/ui/UIClassRegistry.h"
#include "mev/platform/ui/UISceneSession.h"

#ifndef MEV_APP_VERSION
#define MEV_APP_VERSION "0.0.0"
#endif

namespace {

using mev::HostOptions;
using mev::platform::FileManager;
using mev::platform::Logger;

constexpr int kExitOK = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;
// The threads that run the callbacks of every HTTP session: delegates hand values on and move
// finished files, the bytes move on the engine's own thread.
constexpr int callbackThreads = 2;

// How long the host's orderly end may take once SIGINT or SIGTERM has asked for it; then the
// process ends at once, whatever still runs.
constexpr std::chrono::milliseconds kSignalGrace{1000};

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// MEV_WATCH_BATCH_LIMIT: the most changes one "fileChange" batch of a watch holds before it asks
// the page to list again; small values let a test see that path without overflowing the kernel's
// queue, which is a machine-wide setting.
std::size_t watchBatchLimit() {
  auto text = environmentVariable("MEV_WATCH_BATCH_LIMIT");
  if (!text) return mev::DirectoryWatches::defaultMaxBatchChanges;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  if (end == text->c_str() || *end != '\0' || value == 0) {
    return mev::DirectoryWatches::defaultMaxBatchChanges;
  }
  return static_cast<std::size_t>(value);
}

// A directory named on the command line that cannot be one: the container may be missing (it is
// made), but not a file; the web application must be an existing directory.
std::optional<std::string> misnamedDirectory(const HostOptions& options) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (options.container) {
    auto status = fs::status(*options.container, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
      return "--container '" + *options.container + "' is not a directory";
    }
  }
  if (options.www && !fs::is_directory(*options.www, error)) {
    return "--www '" + *options.www + "' is not a directory";
  }
  return std::nullopt;
}

// The one file manager of the process, over the container (an absolute path without a trailing
// "/"), with the container's directories made; null when they cannot be made.
std::shared_ptr<const FileManager> prepareContainer(const HostOptions& options, const Logger& log) {
  std::string path = mev::platform::PosixFileManager::defaultContainerPath();
  if (options.container) {
    std::error_code error;
    path = std::filesystem::absolute(*options.container, error).lexically_normal().string();
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  }
  auto manager = std::make_shared<const mev::platform::PosixFileManager>(path);
  if (auto made = manager->createStandardDirectories(); !made) {
    log.error("cannot prepare the container '" + manager->containerPath() +
              "': " + made.error().localizedDescription());
    return nullptr;
  }
  return manager;
}

// JSON Lines on standard input and output: one window scene for the one client. The app ends
// when that client's input has ended and every call has had its final message. SIGINT and
// SIGTERM end that window at once (its work stopped, its file handles closed with their data
// synchronised; bounded by kSignalGrace), then the process dies of the signal as it did before
// the host handled it.
int runStdio(int argc, char* argv[], const HostOptions& options,
             mev::platform::ui::UIClassRegistry& classes, mev::BackgroundTransfers& background) {
  using namespace mev::platform;
  // Before any thread starts (main blocks them before the transfer engine's), so that only the
  // waiter below takes these signals.
  bridge::TerminationSignal::block();
  // Large messages (file contents as base64) cross pipes in fewer hand-overs with room to spare.
  for (int stream : {0, 1}) bridge::enlargePipe(stream, std::uint64_t{1} << 20);
  // The application loop as the waiter may reach it, and the signal that ended it.
  struct Loop {
    std::mutex mutex;
    ui::UIApplication* app = nullptr;
    int signal = 0;
  };
  Loop loop;
  // The loop as the end of the background transfers may reach it, later than this function
  // (at their shutdown): shared, so that it outlives the function.
  struct Ending {
    std::mutex mutex;
    ui::UIApplication* app = nullptr;
    // The end came before `app` was set.
    bool ended = false;
  };
  auto ending = std::make_shared<Ending>();
  bridge::ExitDeadline deadline;
  std::thread waiter;
  // Standard input is read in one job on a pool of its own, ended here once the channel is.
  auto readingPool = std::make_shared<exec::ThreadPool>(1);
  std::shared_ptr<bridge::StdioMessageChannel> channel;
  int status = ui::UIApplicationMain(
      argc, argv, std::nullopt, mev::AppDelegate::className,
      [&](ui::UIApplication& app) {
        // Input has ended and every call has had its answer: the host ends once the background
        // transfers still queued or running (restored ones too) have ended as well.
        auto endOfInput = [&app, ending, &background] {
          background.whenIdle([&app, ending](bool atOnce) {
            if (atOnce) return app.terminate(0);
            std::lock_guard lock(ending->mutex);
            if (ending->app) return ending->app->terminate(0);
            ending->ended = true;
          });
        };
        channel = bridge::StdioMessageChannel::overStandardStreams(
            endOfInput, options.maxMessageBytes, readingPool);
        app.connectScene({.channel = channel});
        {
          std::lock_guard lock(loop.mutex);
          loop.app = &app;
        }
        bool ended = false;
        {
          std::lock_guard lock(ending->mutex);
          ending->app = &app;
          ended = ending->ended;
        }
        if (ended) app.terminate(0);
        waiter = std::thread([&loop, &deadline] {
          const int signal = bridge::TerminationSignal::wait();
          std::lock_guard lock(loop.mutex);
          if (!loop.app) return;  // the loop has ended by itself; this is its own wake-up
          loop.signal = signal;
          deadline.arm(kSignalGrace,
                       [signal] { bridge::TerminationSignal::endWithDefaultAction(signal); });
          loop.app->terminate(0);
        });
      },
      classes);
  int signal = 0;
  {
    std::lock_guard lock(loop.mutex);
    loop.app = nullptr;
    signal = loop.signal;
  }
  {
    std::lock_guard lock(ending->mutex);
    ending->app = nullptr;
  }
  if (waiter.joinable()) {
    if (signal == 0) bridge::TerminationSignal::raise();
    waiter.join();
  }
  // The scene and its plug-ins are gone with the loop. A host stopped while its input is still
  // open stops reading here, whoever still holds the channel.
  if (channel) channel->stopReading();
  channel.reset();
  readingPool->shutdown();
  if (signal != 0) bridge::TerminationSignal::endWithDefaultAction(signal);
  return status;
}

// What the browser server serves: --www or the bundled demo, and the bundled client.
std::expected<mev::platform::bridge::BrowserServer::Options, std::string> serveOptions(
    const HostOptions& options) {
  auto bundled = mev::platform::bridge::BundledWebApp::locate();
  if (!options.www && !bundled) {
    return std::unexpected(std::string("cannot find the bundled web application; use --www DIR"));
  }
  return mev::platform::bridge::BrowserServer::Options{
      .webAppDirectory = options.www ? std::filesystem::path(*options.www) : bundled->demoApp(),
      .clientScript = bundled ? bundled->clientScript() : std::filesystem::path(),
      .port = options.port,
      .maxMessageBytes = options.maxMessageBytes,
      .maxInFlightBytes = options.maxInFlightBytes,
  };
}

// The web application on 127.0.0.1: one window scene per WebSocket the page opens, dropped
// when its bridge has closed the channel. Runs until SIGINT or SIGTERM.
int runServe(int argc, char* argv[], const HostOptions& options, const Logger& log,
             const std::shared_ptr<const FileManager>& fileManager,
             mev::platform::ui::UIClassRegistry& classes) {
  using namespace mev::platform;
  // Before any thread starts (main blocks them before the transfer engine's), so that only the
  // waiter below takes these signals.
  bridge::TerminationSignal::block();
  auto files = serveOptions(options);
  if (!files) {
    log.error(files.error());
    return kExitFatal;
  }
  // The server stays up through a failed accept; the host hears of it.
  files->log = [&log](std::string_view line) { log.warn(line); };
  // The application loop as the server's threads may reach it: cleared before the loop ends.
  struct Loop {
    std::mutex mutex;
    ui::UIApplication* app = nullptr;
  };
  auto loop = std::make_shared<Loop>();
  auto onMain = [loop](std::function<void(ui::UIApplication&)> task) {
    std::lock_guard lock(loop->mutex);
    if (loop->app) loop->app->post([app = loop->app, task = std::move(task)] { task(*app); });
  };
  auto connect = [onMain](std::shared_ptr<bridge::WebSocketChannel> channel) {
    auto scene = std::make_shared<std::weak_ptr<ui::UIScene>>();
    channel->setCloseHandler([onMain, scene] {
      onMain([scene](ui::UIApplication& app) {
        if (auto connected = scene->lock()) app.disconnectScene(connected);
      });
    });
    onMain([channel, scene](ui::UIApplication& app) {
      *scene = app.connectSceneNow({.channel = channel}, ui::UISceneSession::windowApplicationRole);
    });
  };

  std::unique_ptr<bridge::BrowserServer> server;
  bridge::ExitDeadline deadline;
  std::thread waiter;
  int status = ui::UIApplicationMain(
      argc, argv, std::nullopt, mev::AppDelegate::className,
      [&](ui::UIApplication& app) {
        {
          std::lock_guard lock(loop->mutex);
          loop->app = &app;
        }
        auto started = bridge::BrowserServer::start(fileManager, *files, connect);
        if (!started) {
          log.error(started.error().localizedDescription());
          app.terminate(kExitFatal);
          return;
        }
        server = std::move(*started);
        // The address comes first and alone on its line, for scripts that start the host.
        std::cout << server->address() << "\n"
                  << "Container: " << fileManager->containerPath() << "\n"
                  << "Press Ctrl-C to stop." << std::endl;
        if (options.open && !bridge::BrowserLauncher::open(server->address())) {
          log.warn("no browser window could be opened; open the address above");
        }
        // Only this thread ends the loop, after the server and the loop's users are gone.
        waiter = std::thread([&server, &deadline, loop, application = &app] {
          bridge::TerminationSignal::wait();
          deadline.arm(kSignalGrace, [] { std::_Exit(kExitOK); });
          server->stop();
          std::lock_guard lock(loop->mutex);
          if (loop->app) application->terminate(kExitOK);
          loop->app = nullptr;
        });
      },
      classes);
  {
    // The loop ended some other way: the waiter must not touch it.
    std::lock_guard lock(loop->mutex);
    loop->app = nullptr;
  }
  if (waiter.joinable()) {
    bridge::TerminationSignal::raise();
    waiter.join();
  }
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  mev::platform::keepLargeBlocksInHeap();
  // Here, before any thread starts: a calling thread that ran it would keep TLS state that
  // nothing frees when that thread ends by itself at exit.
  mev::platform::net::initializeNetworkLibrary();
  auto options = HostOptions::parse(std::vector<std::string>(argv + 1, argv + argc),
                                    environmentVariable("MEV_LOG_LEVEL"));
  if (!options) {
    std::cerr << "mev-app: " << options.error() << " (see mev-app --help)\n";
    return kExitUsage;
  }
  if (options->help) {
    std::cout << HostOptions::usage();
    return kExitOK;
  }
  if (options->version) {
    std::cout << "mev-app " << MEV_APP_VERSION << "\n";
    return kExitOK;
  }
  if (auto problem = misnamedDirectory(*options)) {
    std::cerr << "mev-app: " << *problem << "\n";
    return kExitUsage;
  }
  // The one logger of the process, handed to everything that logs.
  auto logger = std::make_shared<const Logger>(options->logLevel, "mev-app");
  // The one file manager of the process, handed to every component that reaches files.
  std::shared_ptr<const FileManager> fileManager = prepareContainer(*options, *logger);
  if (!fileManager) return kExitFatal;
  // Pages, transfers and files each hold descriptors; the soft limit is often a mere 1024.
  mev::platform::bridge::raiseDescriptorLimit();
  // Before the engine's threads start, so that only the transport's waiter takes them: in both
  // modes that waiter ends the host in order.
  mev::platform::bridge::TerminationSignal::block();
  // The one network stack of the process, handed to every HTTP session: one thread moves the
  // bytes of every transfer, and the sessions' callbacks run on a small pool. Ended before the
  // pool, so that the last callbacks of transfers still running at the end are delivered.
  auto callbackPool = std::make_shared<mev::platform::exec::ThreadPool>(callbackThreads);
  auto engine = std::make_shared<mev::platform::net::TransferEngine>(callbackPool);
  // The host's registries, handed to what makes its delegates, scenes and bridges.
  mev::platform::ui::UIClassRegistry classes;
  mev::platform::bridge::PluginRegistry plugins;
  mev::platform::bridge::SceneEventForwarder forwarder;
  mev::registerAppClasses({.classes = classes, .plugins = plugins, .forwarder = forwarder},
                          fileManager, logger, engine);
  // The application's background transfers: they outlive every window, and the unfinished ones
  // of the last run go on from here. Ended before the engine, their journal kept.
  auto background = mev::BackgroundTransfers::make(
      fileManager, engine,
      {.maxTransfers = options->maxTransfers, .maxPerHost = options->maxPerHost}, logger);
  mev::registerPlugins(plugins, watchBatchLimit(), background);
  int status = options->transport == HostOptions::Transport::serve
                   ? runServe(argc, argv, *options, *logger, fileManager, classes)
                   : runStdio(argc, argv, *options, classes, *background);
  background->shutdown();
  engine->shutdown();
  callbackPool->shutdown();
  return status;
}
