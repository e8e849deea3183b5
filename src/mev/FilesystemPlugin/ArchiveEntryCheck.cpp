#include "mev/FilesystemPlugin/ArchiveEntryCheck.h"

#include <vector>

namespace mev {

namespace {

using platform::ArchiveEntry;

/// The components of a relative path with "." and empty ones dropped and ".." applied; absent
/// when ".." climbs above the start.
std::optional<std::vector<std::string>> components(const std::string& path,
                                                   std::vector<std::string> start) {
  std::vector<std::string> parts = std::move(start);
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += parts[i];
  }
  return path;
}

}  // namespace

std::optional<std::string> ArchiveEntryCheck::placeOf(const std::string& name) {
  if (name.starts_with('/')) return std::nullopt;
  auto parts = components(name, {});
  if (!parts) return std::nullopt;
  return joined(*parts, parts->size());
}

void ArchiveEntryCheck::learn(const ArchiveEntry& entry) {
  auto place = placeOf(entry.name);
  if (!place) return;
  if (entry.type == ArchiveEntry::Type::symbolicLink) links_.insert(*place);
  if (entry.type == ArchiveEntry::Type::file) files_.insert(*place);
}

bool ArchiveEntryCheck::throughLink(const std::string& place, bool itselfMayBeLink) const {
  if (links_.empty()) return false;  // most archives: nothing to pass through
  auto parts = components(place, {});
  if (!parts) return true;
  for (std::size_t count = 1; count <= parts->size(); ++count) {
    if (count == parts->size() && itselfMayBeLink) break;
    if (links_.contains(joined(*parts, count))) return true;
  }
  return false;
}

bool ArchiveEntryCheck::allows(const ArchiveEntry& entry) const {
  auto place = placeOf(entry.name);
  if (!place) return false;
  if (place->empty()) return true;  // the destination itself
  const bool isLink = entry.type == ArchiveEntry::Type::symbolicLink;
  if (throughLink(*place, isLink)) return false;
  if (isLink) {
    // The target, read from the link's directory, must stay inside and meet no other link of
    // the archive on its way: a chain of links could lead out where each one alone does not.
    if (entry.target.empty() || entry.target.starts_with('/')) return false;
    auto walked = *components(*place, {});
    walked.pop_back();
    std::size_t at = 0;
    while (at <= entry.target.size()) {
      std::size_t slash = entry.target.find('/', at);
      if (slash == std::string::npos) slash = entry.target.size();
      const std::string part = entry.target.substr(at, slash - at);
      at = slash + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (walked.empty()) return false;
        walked.pop_back();
        continue;
      }
      walked.push_back(part);
      if (links_.contains(joined(walked, walked.size()))) return false;
    }
    return true;
  }
  if (entry.type == ArchiveEntry::Type::hardLink) {
    auto target = placeOf(entry.target);
    return target && !target->empty() && !throughLink(*target, false) && files_.contains(*target);
  }
  return true;
}

}  // namespace mev
