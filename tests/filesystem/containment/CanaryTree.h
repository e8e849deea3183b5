#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mev::testing {

/// A record of a directory tree, taken without following links: for every item its path, type,
/// mode, owner, size, inode, link count, modification and change times, and the bytes of a file
/// or the target of a link. Access times are left out: reading is not a change.
///
/// Below a *kept* path only the item itself is recorded (type, inode, mode), not its contents:
/// the document directory is there to be changed, but must stay the same directory.
///
///   auto canary = CanaryTree::record(root, {root + "/u1/u2/u3/c/Documents"});
///   ... a call ...
///   EXPECT_EQ(canary.changes(), "");        // cheap: after every call
///   EXPECT_EQ(canary.changesInFull(), "");  // bytes too: now and then
///
/// Thread rules: a value; its operations may run on any thread.
class CanaryTree {
 public:
  static CanaryTree record(const std::string& root, const std::vector<std::string>& kept);

  /// What changed since the record, one line per item added, removed or changed; empty when
  /// nothing did. Looks with one lstat(2) per item, reading no bytes and listing no directory:
  /// that sees every change as long as the items' modification times lie in the past (as the
  /// sandbox sets them), since writing bytes moves a file's time, adding, removing or renaming an
  /// entry moves its directory's time, and modes, owners, sizes and inodes are compared as they
  /// are. When something changed, the tree is recorded again in full to name it.
  std::string changes() const;
  /// The same, recording the tree again in full: bytes and listings compared too.
  std::string changesInFull() const;

 private:
  struct Item {
    std::string path;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    off_t size = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    std::int64_t modified = 0;  // ns
    std::int64_t changed = 0;   // ns
    std::string content;        // a file's bytes, a link's target
    bool sameAs(const Item& other, bool withBytes) const;
  };

  CanaryTree looked() const;
  std::string differencesFrom(const CanaryTree& before) const;
  void walk(const std::string& path);
  static Item describe(const std::string& path, const struct stat& info, bool kept, bool withBytes);

  std::string root_;
  std::vector<std::string> keptPaths_;
  std::vector<Item> items_;  // in walk order: a directory, then its entries sorted by name
  std::vector<bool> kept_;   // per item
  bool withBytes_ = true;
};

}  // namespace mev::testing
