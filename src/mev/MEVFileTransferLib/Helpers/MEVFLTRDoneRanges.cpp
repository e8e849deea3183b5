/*
 * Keeps a sorted list of byte ranges that do not overlap, telling how much of a download is
 * present, and turns it into text and back. add clips and merges, so bytes can simply sum the
 * ranges and missing can find the gaps in one walk. parse reads the three lines that text writes,
 * in the same order, and refuses the whole input at the first thing out of place.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRDoneRanges.h"

#include <algorithm>
#include <charconv>

namespace mev {

namespace {

// Eighteen characters always fit in 64 bits, so no value overflows; "12x" is refused because the
// number must end where the text does.
std::optional<std::int64_t> rangeNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Cuts the first complete line off `text` even when its name is wrong, so calls must follow the
// order of the lines. "total 1000" gives "1000".
std::optional<std::string_view> namedLine(std::string_view& text, std::string_view name) {
  auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view found = text.substr(0, end);
  text.remove_prefix(end + 1);
  if (!found.starts_with(name) || found.size() < name.size() + 1 || found[name.size()] != ' ') {
    return std::nullopt;
  }
  return found.substr(name.size() + 1);
}

}  // namespace

void MEVFLTRDoneRanges::add(std::int64_t first, std::int64_t end) {
  first = std::max<std::int64_t>(first, 0);
  end = std::min(end, total_);
  if (first >= end) return;
  std::vector<Range> merged;
  Range adding{first, end};
  for (const Range& range : ranges_) {
    // Ranges that only touch are joined as well: [0, 300) and [600, 1000) with [300, 600) added
    // become [0, 1000).
    if (range.end < adding.first || range.first > adding.end) {
      merged.push_back(range);
    } else {
      adding = {std::min(range.first, adding.first), std::max(range.end, adding.end)};
    }
  }
  merged.push_back(adding);
  std::sort(merged.begin(), merged.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  ranges_ = std::move(merged);
}

std::int64_t MEVFLTRDoneRanges::bytes() const {
  std::int64_t sum = 0;
  for (const Range& range : ranges_) sum += range.end - range.first;
  return sum;
}

std::vector<MEVFLTRDoneRanges::Range> MEVFLTRDoneRanges::missing() const {
  std::vector<Range> gaps;
  std::int64_t at = 0;
  for (const Range& range : ranges_) {
    if (range.first > at) gaps.push_back({at, range.first});
    at = range.end;
  }
  if (at < total_) gaps.push_back({at, total_});
  return gaps;
}

std::string MEVFLTRDoneRanges::text() const {
  std::string text = "total " + std::to_string(total_) + "\nvalidator " + validator_ + "\ndone";
  for (const Range& range : ranges_) {
    text += " " + std::to_string(range.first) + "-" + std::to_string(range.end);
  }
  return text + "\n";
}

std::optional<MEVFLTRDoneRanges> MEVFLTRDoneRanges::parse(std::string_view text) {
  auto totalText = namedLine(text, "total");
  auto validator = namedLine(text, "validator");
  if (!totalText || !validator || validator->empty()) return std::nullopt;
  auto total = rangeNumber(*totalText);
  if (!total || !text.starts_with("done") || !text.ends_with("\n")) return std::nullopt;
  // Drops "done" and the final line feed: "done 0-400\n" leaves " 0-400", and "done\n" leaves
  // nothing, which means no ranges.
  std::string_view list = text.substr(4, text.size() - 5);
  MEVFLTRDoneRanges done(*total, std::string(*validator));
  std::int64_t at = 0;
  while (!list.empty()) {
    if (list.front() != ' ') return std::nullopt;
    list.remove_prefix(1);
    const auto stop = std::min(list.find(' '), list.size());
    std::string_view item = list.substr(0, stop);
    list.remove_prefix(stop);
    const auto dash = item.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = rangeNumber(item.substr(0, dash));
    auto end = rangeNumber(item.substr(dash + 1));
    // `at` is the end of the range before. These tests keep the order and the total, since the
    // push below bypasses `add` and its clipping.
    if (!first || !end || *first < at || *first >= *end || *end > *total) return std::nullopt;
    done.ranges_.push_back({*first, *end});
    at = *end;
  }
  return done;
}

}  // namespace mev
