#pragma once

#include <filesystem>
#include <optional>

namespace mev::platform::bridge {

/// Where the web files that ship with mev-app are: the JavaScript client "mev-client.js" and
/// the demo application "demo/". Looked for, in order,
///   EXE_DIR/../share/mev-app/web   (installed: PREFIX/bin/mev-app, PREFIX/share/mev-app/web)
///   the source tree's web/         (run from the build tree)
/// and found where "mev-client.js" exists.
///   BundledWebApp::locate() => {directory: PREFIX/share/mev-app/web}
///   ->demoApp()             => PREFIX/share/mev-app/web/demo
struct BundledWebApp {
  std::filesystem::path directory;

  std::filesystem::path clientScript() const { return directory / "mev-client.js"; }
  std::filesystem::path demoApp() const { return directory / "demo"; }

  /// Absent when neither place holds the client.
  static std::optional<BundledWebApp> locate();
};

}  // namespace mev::platform::bridge
