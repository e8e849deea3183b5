#pragma once

#include <sys/types.h>

#include <optional>

namespace mev::platform {

/// What makes an item itself: its device and inode. Two names of one item (hard links, or
/// paths written differently) have one identity; a link and its target have two.
/// Thread rules: a value type.
struct ItemIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  /// The identity of the item open as `fd` (an O_PATH descriptor will do); absent on failure.
  static std::optional<ItemIdentity> of(int fd);
  /// Whether the open directory `directory` is the item `ancestor` or lies below it, walking
  /// ".." from the descriptor up to the root (no path is named).
  static bool isWithin(int directory, const ItemIdentity& ancestor);

  friend bool operator==(const ItemIdentity&, const ItemIdentity&) = default;
};

}  // namespace mev::platform
