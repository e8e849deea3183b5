#pragma once

#include <string_view>

namespace mev {

/// Whether two UTF-8 texts are canonically equivalent Unicode text: equal after canonical
/// decomposition and ordering of combining marks (NFD), by the Unicode version of the system's
/// ICU.
///   isCanonicallyEquivalent("caf\u00E9", "cafe\u0301")  => true
///   isCanonicallyEquivalent("a", "A")                  => false
/// Texts that are not valid UTF-8 are compared byte for byte.
bool isCanonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace mev
