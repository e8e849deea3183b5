#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mev/FilesystemPlugin/OpenFileHandle.h"

namespace mev {

/// The open file handles of one window, by id. A handle is counted from the moment its opening
/// is reserved until its descriptor is closed, and at most `limit` are counted at once. Ids are
/// random UUIDs, so an id that was closed, or that belongs to another window, names nothing.
///
///   reserve() => true;  insert(h) => "3F2504E0-…";  find(it) => h;  remove(it) => h;  find => null
///   closeAll() => every handle, and insert() is refused from then on (the window has ended)
///
/// Made with std::make_shared and shared with the jobs of its handles.
/// Thread rules: every operation from any thread.
class FileHandleTable {
 public:
  static constexpr std::size_t limit = 256;

  /// A place for a handle about to be opened; false when `limit` are counted already.
  [[nodiscard]] bool reserve();
  /// Gives a place back: an opening that failed, or a handle whose descriptor is closed.
  void release();
  /// Enters an opened handle (its place reserved) and gives its new id; absent once the window
  /// has ended, when the caller closes the handle itself.
  [[nodiscard]] std::optional<std::string> insert(std::shared_ptr<OpenFileHandle> handle);
  /// The handle of an id; null for an id that is unknown or closed.
  std::shared_ptr<OpenFileHandle> find(const std::string& id) const;
  /// Takes the handle out, for closing; null when there is none.
  std::shared_ptr<OpenFileHandle> remove(const std::string& id);
  /// Takes every handle out and refuses new ones: the window has ended.
  std::vector<std::shared_ptr<OpenFileHandle>> closeAll();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<OpenFileHandle>> handles_;
  std::size_t counted_ = 0;
  bool ended_ = false;
};

}  // namespace mev
