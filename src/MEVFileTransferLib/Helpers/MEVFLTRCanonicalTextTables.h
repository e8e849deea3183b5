#pragma once

#include <cstddef>
#include <cstdint>

/// Unicode tables behind canonical text comparison, sorted by code point (generated).
namespace mev::canonical_tables {

/// A code point and its full canonical decomposition: `length` code points from `offset` in
/// `decompositionPool`. Hangul syllables are left out (decomposed by formula).
struct Decomposition {
  char32_t codePoint;
  std::uint32_t offset;
  std::uint8_t length;
};

/// A code point with a non-zero canonical combining class.
struct CombiningClass {
  char32_t codePoint;
  std::uint8_t value;
};

extern const char32_t decompositionPool[];
extern const Decomposition decompositions[];
extern const std::size_t decompositionCount;
extern const CombiningClass combiningClasses[];
extern const std::size_t combiningClassCount;

}  // namespace mev::canonical_tables
