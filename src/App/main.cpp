// mev-app: the host of the bridge. Parses the command line, prepares the sandbox container,
// registers the app's classes and plug-ins, and runs the application loop with the chosen
// transport.

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "HostOptions.h"
#include "RegisterAppClasses.h"
#include "RegisterPlugins.h"
#include "bridge/StdioMessageChannel.h"
#include "foundation/FileManager.h"
#include "ui/UIApplicationMain.h"

#ifndef MEV_APP_VERSION
#define MEV_APP_VERSION "0.0.0"
#endif

namespace {

using mev::HostOptions;
using mev::platform::FileManager;

constexpr int kExitOK = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;

// The container as an absolute path without a trailing "/", made the process-wide default.
bool prepareContainer(const HostOptions& options) {
  if (options.container) {
    std::error_code error;
    auto path = std::filesystem::absolute(*options.container, error).lexically_normal().string();
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    FileManager::setDefaultManager(std::make_shared<FileManager>(path));
  }
  auto manager = FileManager::defaultManager();
  if (auto made = manager->createStandardDirectories(); !made) {
    std::cerr << "mev-app: cannot prepare the container '" << manager->containerPath()
              << "': " << made.error().localizedDescription() << "\n";
    return false;
  }
  return true;
}

// JSON Lines on standard input and output: one window scene for the one client. The app ends
// when that client's input has ended and every call has had its final message.
int runStdio(int argc, char* argv[]) {
  using namespace mev::platform;
  std::shared_ptr<bridge::StdioMessageChannel> channel;
  int status = ui::UIApplicationMain(
      argc, argv, std::nullopt, mev::AppDelegate::className, [&channel](ui::UIApplication& app) {
        channel = std::make_shared<bridge::StdioMessageChannel>(0, 1, [&app] { app.terminate(0); });
        app.connectScene({.channel = channel});
      });
  return status;
}

int runServe(const HostOptions& /*options*/) {
  std::cerr << "mev-app: the browser transport (--serve) is not available in this build; use "
               "--stdio\n";
  return kExitFatal;
}

}  // namespace

int main(int argc, char* argv[]) {
  auto options = HostOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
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
  if (!prepareContainer(*options)) return kExitFatal;
  mev::registerAppClasses();
  mev::registerPlugins();
  if (options->transport == HostOptions::Transport::serve) return runServe(*options);
  return runStdio(argc, argv);
}
