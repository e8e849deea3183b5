#pragma once

namespace mev {

/// The bridge's instance configuration, handed to plug-ins through `Bridge::config()`; plug-ins
/// only pass it on. It holds the settings of one bridge instance (the cookie store among them).
/// Thread rules: immutable once the bridge is made; safe from any thread.
class InstanceConfiguration {
 public:
  virtual ~InstanceConfiguration() = default;
};

}  // namespace mev
