#pragma once

#include <optional>
#include <string>

namespace mev::platform::bridge {

/// Opens a page in a browser window for `mev-app --open`.
///
/// The browser is $MEV_BROWSER when set, else the first of chromium, chromium-browser and
/// google-chrome found on $PATH. A window is opened only when a display is there ($DISPLAY or
/// $WAYLAND_DISPLAY); otherwise nothing is started and the caller just prints the address.
///   open("http://127.0.0.1:8080/?token=T") => true when a browser was started
/// Thread rules: call from any thread; the browser runs on as its own process.
class BrowserLauncher {
 public:
  /// The browser to start, or absent when there is no display or no browser.
  static std::optional<std::string> findBrowser();
  static bool open(const std::string& address);
};

}  // namespace mev::platform::bridge
