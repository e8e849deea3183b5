#pragma once

namespace mev::testing {

/// True in a build under AddressSanitizer or ThreadSanitizer (the suites are compiled with
/// MEV_SANITIZED there): their shadow memory and quarantine make memory figures meaningless.
#ifdef MEV_SANITIZED
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif

}  // namespace mev::testing
