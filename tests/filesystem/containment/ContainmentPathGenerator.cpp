/*
 * Builds hostile and ordinary paths from a seeded random sequence. next() picks a shape,
 * components() joins the parts and component() picks each one, while a climb counter passed by
 * reference spans the whole path. The names and existing lists must not be empty, as entries are
 * drawn from both.
 */
#include "ContainmentPathGenerator.h"

#include <array>
#include <string_view>
#include <utility>

namespace mev::testing {

namespace {

using namespace std::string_literals;

// Components that may climb one level, however a faulty check reads them.
const std::array climbing{".."s, "..\0"s, "%2e%2e"s, "%2E%2e"s, ".%2e"s, "..\0/x"s};

// None of these climbs, so component() hands them out uncounted. The s suffix keeps the bytes
// after an embedded NUL, which a plain literal would lose.
const std::array tricky{"."s,
                        ""s,
                        "x:"s,
                        "x://"s,
                        "a:"s,
                        "%2e"s,
                        "%2f"s,
                        "\0"s,
                        "f\0"s,
                        "a.txt\0.bak"s,
                        "e\u0301"s,
                        "\u00e9"s,
                        "\u65e5\u672c"s,
                        "\U0001F600"s,
                        std::string(255, 'L'),
                        std::string(256, 'M'),
                        [] {
                          std::string twoByteLetters;
                          for (int i = 0; i < 128; ++i) twoByteLetters += "\u00e9";
                          return twoByteLetters;  // 256 bytes in 128 letters
                        }()};

}  // namespace

ContainmentPathGenerator::ContainmentPathGenerator(std::uint64_t seed,
                                                   std::vector<std::string> names,
                                                   std::vector<std::string> existing)
    : random_(seed), names_(std::move(names)), existing_(std::move(existing)) {}

// The bound must be at least 1: with 0, bound - 1 wraps round to the largest size_t.
std::size_t ContainmentPathGenerator::below(std::size_t bound) {
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
}

std::string ContainmentPathGenerator::component(int& climbs) {
  std::size_t kind = below(100);
  // Once four climbs are spent, draws below 20 fall through to the tricky list, raising its share
  // from 25 to 45 in 100.
  if (kind < 20 && climbs < maximumClimbs) {
    ++climbs;
    return kind < 14 ? ".." : climbing[below(climbing.size())];
  }
  if (kind < 45) return tricky[below(tricky.size())];
  return names_[below(names_.size())];
}

std::string ContainmentPathGenerator::components(std::string path, std::size_t count, int& climbs) {
  for (std::size_t i = 0; i < count; ++i) {
    // An empty component after "inRel" gives "inRel/", and ".." next gives "inRel//..", which is
    // how empty segments arise.
    if (!path.empty() && path != "/") path += '/';
    path += component(climbs);
  }
  return path;
}

std::string ContainmentPathGenerator::next() {
  std::size_t shape = below(100);
  if (shape == 0) return std::array{""s, "/"s, "//"s}[below(3)];
  int climbs = 0;
  std::string path;
  if (shape < 25) {
    path = existing_[below(existing_.size())];
  } else if (shape < 50) {
    path = components(existing_[below(existing_.size())], 1 + below(3), climbs);
  } else {
    path = components(shape < 60 ? "/" : "", 1 + below(7), climbs);
  }
  // Shapes 9, 19, up to 99 end in "/", so each kind of path above gets some with a trailing slash.
  if (shape % 10 == 9) path += '/';
  return path;
}

}  // namespace mev::testing
