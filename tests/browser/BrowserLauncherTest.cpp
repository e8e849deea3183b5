// Which browser `mev-app --open` starts, and when it starts none.

#include "mev/platform/bridge/serve/BrowserLauncher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "TempContainer.h"

namespace mev::platform::bridge {
namespace {

/// Sets or unsets environment variables for one test and restores them afterwards.
class Environment {
 public:
  // Records the old value before changing it, with nullopt for a variable that was not set. The
  // value is copied into a string because the pointer from `getenv` may not outlive the change.
  void set(const char* name, std::optional<std::string> value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Goes backwards so that a variable set twice ends with its first value: DISPLAY, unset and then
  // set to ":0", is first unset again and then given what it had before the test.
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(BrowserLauncher, FindsABrowserOnlyWhenThereIsADisplay) {
  testing::TempContainer container;
  container.writeFile("bin/chromium", "#!/bin/sh\nexit 0\n");
  // Without the execute bit the script could not be run as a program.
  std::filesystem::permissions(container.at("bin/chromium"), std::filesystem::perms::owner_all);
  container.makeDirectory("empty");
  struct Case {
    const char* name;
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    std::optional<std::string> chosen;
    std::string path;
    std::optional<std::string> expected;
  };
  // A display, X or Wayland, is needed in each case, even for a chosen browser, and an empty
  // DISPLAY counts as none. The chosen path is returned as it stands: the test creates no
  // "/opt/browser".
  const Case cases[] = {
      {"no display", std::nullopt, std::nullopt, std::nullopt, container.at("bin"), std::nullopt},
      {"empty display", "", std::nullopt, std::nullopt, container.at("bin"), std::nullopt},
      {"X display", ":0", std::nullopt, std::nullopt, container.at("bin"),
       container.at("bin/chromium")},
      {"Wayland", std::nullopt, "wayland-0", std::nullopt, container.at("bin"),
       container.at("bin/chromium")},
      {"chosen browser", ":0", std::nullopt, "/opt/browser", container.at("bin"), "/opt/browser"},
      {"chosen but no display", std::nullopt, std::nullopt, "/opt/browser", container.at("bin"),
       std::nullopt},
      {"none on PATH", ":0", std::nullopt, std::nullopt, container.at("empty"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one case, so the next one starts from the original environment.
    Environment env;
    env.set("DISPLAY", c.display);
    env.set("WAYLAND_DISPLAY", c.wayland);
    env.set("MEV_BROWSER", c.chosen);
    // Replaces the whole search path, so browsers installed on the machine do not count.
    env.set("PATH", c.path);
    EXPECT_EQ(BrowserLauncher::findBrowser(), c.expected);
  }
}

TEST(BrowserLauncher, OpensWithTheFoundBrowserOrReportsThatItCannot) {
  testing::TempContainer container;
  Environment env;
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_FALSE(BrowserLauncher::open("http://127.0.0.1:1/?token=t"));

  // Exits at once, so no real browser is started by the test.
  container.writeFile("browser", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(container.at("browser"), std::filesystem::perms::owner_all);
  env.set("DISPLAY", ":0");
  env.set("MEV_BROWSER", container.at("browser"));
  EXPECT_TRUE(BrowserLauncher::open("http://127.0.0.1:1/?token=t"));
  // The path is set but leads nowhere. As findBrowser does not check a chosen path, `open` itself
  // has to notice that the start failed.
  env.set("MEV_BROWSER", container.at("missing-browser"));
  EXPECT_FALSE(BrowserLauncher::open("http://127.0.0.1:1/?token=t"));
}

}  // namespace
}  // namespace mev::platform::bridge
