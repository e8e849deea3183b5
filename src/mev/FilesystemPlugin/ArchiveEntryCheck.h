#pragma once

#include <optional>
#include <set>
#include <string>

#include "mev/platform/archive/ArchiveEntry.h"

namespace mev {

/// The rules an archive's entries must keep to be unpacked inside their destination: where
/// each entry lands (its name made plain), and whether it may land there.
///
///   "./a//b/"      => "a/b"              "./"  => "" (the destination itself: passed over)
///   "/etc/passwd"  => refused            "a/../../x" => refused   "a/../b" => "b"
///   link "a/l" -> "../b"  => allowed;    link "a/l" -> "../../b" or "/b" => refused
///   "l/x" after link "l" (or any link in the archive named "l") => refused: written through it
///   hard link "h" -> "a/b.txt" => allowed when "a/b.txt" is a file entry of the archive
///
/// `learn` every entry's header first (a pass over the headers), so that a link named by a
/// later entry is known when an earlier one is checked. Thread rules: use from one thread.
class ArchiveEntryCheck {
 public:
  /// The entry's place below the destination, "" for the destination itself; absent when the
  /// name is absolute or climbs out with "..".
  static std::optional<std::string> placeOf(const std::string& name);

  /// Notes the entry's kind: its links, and the files hard links may name.
  void learn(const platform::ArchiveEntry& entry);
  /// Whether the entry may be written: its place exists, no link of the archive stands on its
  /// way (or at its place, unless it is that link), and a link's target stays inside.
  bool allows(const platform::ArchiveEntry& entry) const;

 private:
  bool throughLink(const std::string& place, bool itselfMayBeLink) const;

  std::set<std::string> links_;
  std::set<std::string> files_;
};

}  // namespace mev
