/*
 * Records a directory tree and later reports what was added, changed or removed in it, where an
 * empty report means no difference was found. The recording walk stores one item per path, with
 * metadata and contents, and does not descend through symbolic links. A check first looks up just
 * the recorded paths again, without reading contents, and walks the whole tree only if that shows
 * a difference. Paths given as kept are held to less: their insides are not visited.
 */
#include "CanaryTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace mev::testing {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// An unreadable file yields a marker text, so losing read access later still compares as a change.
// Reading may move the access time, which sameAs() leaves out.
std::string fileBytes(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  char block[4096];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, n);
  ::close(fd);
  return bytes;
}

std::string linkTarget(const std::string& path) {
  char target[4096];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? "<unreadable>" : std::string(target, n);
}

std::vector<std::string> sortedNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

CanaryTree CanaryTree::record(const std::string& root, const std::vector<std::string>& kept) {
  CanaryTree tree;
  tree.root_ = root;
  tree.keptPaths_ = kept;
  tree.walk(root);
  return tree;
}

// The quick pass cannot see new names, but adding one alters its directory's modification time,
// which triggers the full walk that names it. If the difference has gone by then, the quick result
// is still reported.
std::string CanaryTree::changes() const {
  std::string changed = looked().differencesFrom(*this);
  if (changed.empty()) return changed;
  std::string named = changesInFull();
  return named.empty() ? changed : named;
}

std::string CanaryTree::changesInFull() const {
  return record(root_, keptPaths_).differencesFrom(*this);
}

void CanaryTree::walk(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return;  // gone between listing and look-up
  bool isKept = std::find(keptPaths_.begin(), keptPaths_.end(), path) != keptPaths_.end();
  items_.push_back(describe(path, info, isKept, true));
  // Stays parallel to items_, index by index; looked() relies on it.
  kept_.push_back(isKept);
  if (isKept || !S_ISDIR(info.st_mode)) return;
  for (const std::string& name : sortedNames(path)) walk(path + "/" + name);
}

CanaryTree CanaryTree::looked() const {
  CanaryTree again;
  again.root_ = root_;
  again.keptPaths_ = keptPaths_;
  // Contents are not read here, so comparing them would mark each file that has bytes as changed.
  again.withBytes_ = false;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    struct stat info;
    if (::lstat(items_[i].path.c_str(), &info) != 0) continue;  // shows as removed
    again.items_.push_back(describe(items_[i].path, info, kept_[i], false));
    again.kept_.push_back(kept_[i]);
  }
  return again;
}

bool CanaryTree::Item::sameAs(const Item& other, bool withBytes) const {
  return path == other.path && mode == other.mode && uid == other.uid && gid == other.gid &&
         size == other.size && inode == other.inode && links == other.links &&
         modified == other.modified && changed == other.changed &&
         (!withBytes || content == other.content);
}

CanaryTree::Item CanaryTree::describe(const std::string& path, const struct stat& info, bool kept,
                                      bool withBytes) {
  Item item;
  item.path = path;
  item.mode = info.st_mode;
  item.inode = info.st_ino;
  // A kept path is compared by path, mode and inode alone: a kept directory may gain entries, but
  // replacing it shows.
  if (kept) return item;
  item.uid = info.st_uid;
  item.gid = info.st_gid;
  item.size = info.st_size;
  item.links = info.st_nlink;
  item.modified = nanoseconds(info.st_mtim);
  item.changed = nanoseconds(info.st_ctim);
  if (!withBytes) return item;
  if (S_ISREG(info.st_mode)) item.content = fileBytes(path);
  if (S_ISLNK(info.st_mode)) item.content = linkTarget(path);
  return item;
}

std::string CanaryTree::differencesFrom(const CanaryTree& before) const {
  std::map<std::string, const Item*> earlier;
  for (const Item& item : before.items_) earlier[item.path] = &item;
  std::ostringstream out;
  for (const Item& item : items_) {
    auto found = earlier.find(item.path);
    if (found == earlier.end()) {
      out << "added:   " << item.path << "\n";
      continue;
    }
    const Item& old = *found->second;
    const bool withBytes = withBytes_ && before.withBytes_;
    // A difference in owner, size, link count or change time alone prints the path without a note.
    if (!old.sameAs(item, withBytes)) {
      out << "changed: " << item.path;
      if (withBytes && old.content != item.content) out << " (bytes)";
      if (old.modified != item.modified) out << " (modified)";
      // The mode includes the file type: a regular file going from 0644 to 0600 prints 100644 =>
      // 100600.
      if (old.mode != item.mode)
        out << " (mode " << std::oct << old.mode << " => " << item.mode << std::dec << ")";
      if (old.inode != item.inode) out << " (replaced)";
      out << "\n";
    }
    // Matched paths leave the map, so what remains after the loop was removed.
    earlier.erase(found);
  }
  for (const auto& [path, item] : earlier) out << "removed: " << path << "\n";
  return out.str();
}

}  // namespace mev::testing
