#pragma once

#include "mev/platform/foundation/URL.h"

namespace mev {

/// The security-scoped access bracket on one URL: asks for access on construction and, only when
/// it was granted, gives it back on destruction, whichever way the work inside ends.
///   { MEVFILESecurityScopedAccess access(url); ...work... }
class MEVFILESecurityScopedAccess {
 public:
  explicit MEVFILESecurityScopedAccess(const platform::URL& url)
      : url_(url), granted_(url_.startAccessingSecurityScopedResource()) {}
  ~MEVFILESecurityScopedAccess() {
    if (granted_) url_.stopAccessingSecurityScopedResource();
  }
  MEVFILESecurityScopedAccess(const MEVFILESecurityScopedAccess&) = delete;
  MEVFILESecurityScopedAccess& operator=(const MEVFILESecurityScopedAccess&) = delete;

 private:
  platform::URL url_;
  bool granted_;
};

}  // namespace mev
