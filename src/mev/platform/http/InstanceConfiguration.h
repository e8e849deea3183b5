#pragma once

#include <memory>

#include "mev/platform/http/BridgeLogger.h"
#include "mev/platform/http/CookieStore.h"
#include "mev/platform/log/Logger.h"
#include "mev/platform/net/TransferEngine.h"

namespace mev {

/// The bridge's instance configuration, handed to plug-ins through `Bridge::config()`; plug-ins
/// only pass it on. It holds the settings of one bridge instance: the cookie store, and the
/// logger and the transfer engine the host made the bridge with.
/// Thread rules: immutable once the bridge is made; safe from any thread. The cookie store locks
/// on its own.
class InstanceConfiguration {
 public:
  /// Without a logger the bridge's log lines go nowhere; without an engine each HTTP session of
  /// the plug-ins makes one of its own.
  explicit InstanceConfiguration(std::shared_ptr<const platform::Logger> logger = nullptr,
                                 std::shared_ptr<platform::net::TransferEngine> engine = nullptr)
      : cookieStore_(std::make_shared<platform::http::CookieStore>()),
        logger_(std::move(logger)),
        engine_(std::move(engine)) {}
  virtual ~InstanceConfiguration() = default;

  /// The cookies that the bridge's HTTP helper stores from responses and sends with requests.
  platform::http::CookieStore& cookieStore() const { return *cookieStore_; }
  /// The bridge's logger (`BridgeLogger`), which the legacy download writes through.
  const platform::http::BridgeLogger& logger() const { return logger_; }
  /// The process's transfer engine, which the plug-ins' HTTP sessions run on (null: none).
  const std::shared_ptr<platform::net::TransferEngine>& transferEngine() const { return engine_; }

 private:
  std::shared_ptr<platform::http::CookieStore> cookieStore_;
  platform::http::BridgeLogger logger_;
  std::shared_ptr<platform::net::TransferEngine> engine_;
};

}  // namespace mev
