#include "mev/platform/bridge/serve/BrowserLauncher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

extern char** environ;

namespace mev::platform::bridge {

namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::optional<std::string> onPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BrowserLauncher::findBrowser() {
  if (!hasDisplay()) return std::nullopt;
  if (const char* chosen = std::getenv("MEV_BROWSER"); chosen && *chosen) return chosen;
  for (std::string_view name : {"chromium", "chromium-browser", "google-chrome"}) {
    if (auto found = onPath(name)) return found;
  }
  return std::nullopt;
}

bool BrowserLauncher::open(const std::string& address) {
  std::optional<std::string> browser = findBrowser();
  if (!browser) return false;
  std::optional<std::string> program =
      browser->find('/') == std::string::npos ? onPath(*browser) : browser;
  if (!program || access(program->c_str(), X_OK) != 0) return false;
  // A shell starts the browser in the background and ends at once: the browser is the init
  // process's child from then on, which reaps it, and no thread of the host waits for it.
  std::vector<std::string> args{"/bin/sh", "-c", "\"$@\" & exit 0", "sh", *program, "--new-window"};
  // Chromium refuses to start as root without this.
  if (geteuid() == 0) args.emplace_back("--no-sandbox");
  args.push_back(address);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace mev::platform::bridge
