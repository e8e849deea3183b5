/*
 * Tries the candidate directories in order and takes the first that holds the client script.
 */
#include "mev/platform/bridge/serve/BundledWebApp.h"

#include <system_error>
#include <vector>

namespace mev::platform::bridge {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> candidates() {
  std::vector<fs::path> places;
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  // Two steps up from the executable: /opt/bin/mev-app gives /opt/share/mev-app/web.
  if (!ec) places.push_back(executable.parent_path().parent_path() / "share" / "mev-app" / "web");
#ifdef MEV_SOURCE_WEB_DIR
  places.emplace_back(MEV_SOURCE_WEB_DIR);
#endif
  return places;
}

}  // namespace

std::optional<BundledWebApp> BundledWebApp::locate() {
  for (const fs::path& place : candidates()) {
    // With an error code, an unreadable place counts as not found instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(place / "mev-client.js", ec)) return BundledWebApp{place};
  }
  return std::nullopt;
}

}  // namespace mev::platform::bridge
