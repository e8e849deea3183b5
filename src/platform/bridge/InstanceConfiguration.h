#pragma once

#include <memory>

#include "CookieStore.h"

namespace mev {

/// The bridge's instance configuration, handed to plug-ins through `Bridge::config()`; plug-ins
/// only pass it on. It holds the settings of one bridge instance (the cookie store among them).
/// Thread rules: immutable once the bridge is made; safe from any thread. The cookie store locks
/// on its own.
class InstanceConfiguration {
 public:
  InstanceConfiguration() : cookieStore_(std::make_shared<platform::bridge::CookieStore>()) {}
  virtual ~InstanceConfiguration() = default;

  /// The cookies that the bridge's HTTP helper stores from responses and sends with requests.
  platform::bridge::CookieStore& cookieStore() const { return *cookieStore_; }

 private:
  std::shared_ptr<platform::bridge::CookieStore> cookieStore_;
};

}  // namespace mev
