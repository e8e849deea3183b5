#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mev::testing {

/// Random relative paths of the kinds that have broken containment checks before: "..", ".",
/// empty segments, "x:" and "x://", "%2e", NUL bytes, components of 255 and 256 bytes, non-ASCII
/// names (precomposed and decomposed), leading and trailing "/", the empty path itself, and the
/// names of the items a test has laid out (links among them). A quarter of the paths are items
/// known to exist (so that calls also succeed, through links too), a quarter such an item with
/// more components after it, the rest are made of components alone.
///
///   ContainmentPathGenerator paths(seed, {"a.txt", "inRel", "outAbs"}, {"inRel/g.txt"});
///   paths.next();   // e.g. "inRel/x:///../%2e/a.txt"
///
/// No path holds more than four components that could climb (".." and its encoded or
/// NUL-carrying forms), so that even a check that lets every one of them through climbs at most
/// four levels from where the kernel stands. Thread rules: use from one thread.
class ContainmentPathGenerator {
 public:
  ContainmentPathGenerator(std::uint64_t seed, std::vector<std::string> names,
                           std::vector<std::string> existing);

  std::string next();
  /// A number in [0, bound), from the same sequence.
  std::size_t below(std::size_t bound);

  static constexpr int maximumClimbs = 4;

 private:
  std::string component(int& climbs);
  std::string components(std::string path, std::size_t count, int& climbs);

  std::mt19937_64 random_;
  std::vector<std::string> names_;
  std::vector<std::string> existing_;
};

}  // namespace mev::testing
