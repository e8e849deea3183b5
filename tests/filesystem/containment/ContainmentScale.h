#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace mev::testing {

/// How long the randomized and racing runs go: their full length in a normal build, a tenth or
/// so under the sanitizers, or what an environment variable says.
///
///   ContainmentScale::count("MEV_CONTAINMENT_CALLS", 100000, 10000)
struct ContainmentScale {
  static std::uint64_t count(const char* variable, std::uint64_t normal, std::uint64_t sanitized) {
    if (const char* text = std::getenv(variable); text && *text) return std::stoull(text);
#ifdef MEV_SANITIZED
    (void)normal;
    return sanitized;
#else
    (void)sanitized;
    return normal;
#endif
  }
};

}  // namespace mev::testing
