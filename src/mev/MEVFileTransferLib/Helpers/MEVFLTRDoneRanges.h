#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mev {

/// Which bytes of a segmented download are in its file: the file's total, the validator its
/// ranges were asked with, and the ranges done so far, kept merged and in order. A value, so that
/// whoever keeps a download's state across a stop can store it (`text`) and hand it back
/// (`parse`).
///
///   MEVFLTRDoneRanges done(1000, "\"v1\"");
///   done.add(0, 300);  done.add(600, 1000);  done.add(300, 400);
///   done.ranges()    => {[0, 400), [600, 1000)}
///   done.missing()   => {[400, 600)}
///   done.bytes()     => 800
///   done.text()      => "total 1000\nvalidator \"v1\"\ndone 0-400 600-1000\n"
///
/// Thread rules: a value type.
class MEVFLTRDoneRanges {
 public:
  /// [first, end).
  struct Range {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool operator==(const Range&) const = default;
  };

  MEVFLTRDoneRanges() = default;
  MEVFLTRDoneRanges(std::int64_t total, std::string validator)
      : total_(total), validator_(std::move(validator)) {}

  std::int64_t total() const { return total_; }
  const std::string& validator() const { return validator_; }
  const std::vector<Range>& ranges() const { return ranges_; }

  /// Adds [first, end), clipped to the file; an empty range adds nothing.
  void add(std::int64_t first, std::int64_t end);
  std::int64_t bytes() const;
  std::vector<Range> missing() const;
  bool isComplete() const { return bytes() == total_; }

  std::string text() const;
  /// Absent for anything `text` does not write (ranges out of order or past the total too).
  static std::optional<MEVFLTRDoneRanges> parse(std::string_view text);

  bool operator==(const MEVFLTRDoneRanges&) const = default;

 private:
  std::int64_t total_ = 0;
  std::string validator_;
  std::vector<Range> ranges_;
};

}  // namespace mev
