#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// The resumable uploads kept in the container's temporary directory (beside the partial data of
/// downloads), so that an upload goes on after a stop or a restart: for each creation endpoint
/// and file one record
///
///   tmp/MEVTusUpload_<key>.meta   "MEVTusUpload 1\nendpoint <url>\nfile <file URL>\nsize <n>\n
///                                 modified <seconds>\nurl <upload URL>\ntermination <0|1>\n
///                                 checksum <none|sha1|sha256>\n"
///
/// `<key>` is taken from a digest of the endpoint and the file's URL, so a record never names a
/// path of its own. A record that does not read back exactly, or whose file has another size or
/// modification time now (the file changed: its bytes at the server are of another file), is
/// removed instead of being used.
///
///   kept.remember(endpoint, file, {url, 4096, modified, true, sha256});
///   kept.find(endpoint, file, 4096, modified)  => that upload;  with size 4097 => absent
///   kept.forget(endpoint, file);               // finished, terminated, or gone at the server
///
/// Every file is reached through the file manager.
/// Thread rules: no state of its own; uploads of different files may use it at once.
class MEVFLTRKeptTusUploads {
 public:
  struct Upload {
    std::string url;
    std::int64_t size = 0;
    double modified = 0;
    /// The server listed the termination extension.
    bool termination = false;
    /// The checksum algorithm chosen from the server's list, absent when none fits.
    std::optional<platform::Digest::Algorithm> checksum;
  };

  explicit MEVFLTRKeptTusUploads(std::shared_ptr<const platform::FileManager> fileManager);

  /// The upload kept for `file` at `endpoint`, when the file still has `size` bytes and was last
  /// changed at `modified`; a record that does not fit is removed on the way.
  [[nodiscard]] std::optional<Upload> find(const platform::URL& endpoint, const platform::URL& file,
                                           std::int64_t size, double modified) const;
  [[nodiscard]] platform::Result<void> remember(const platform::URL& endpoint,
                                                const platform::URL& file,
                                                const Upload& upload) const;
  void forget(const platform::URL& endpoint, const platform::URL& file) const;
  /// Removes every record last changed more than `ageSeconds` before `nowSecondsSince1970`.
  void removeOlderThan(double ageSeconds, double nowSecondsSince1970) const;

 private:
  platform::URL recordFile(const platform::URL& endpoint, const platform::URL& file) const;

  std::shared_ptr<const platform::FileManager> fileManager_;
};

}  // namespace mev
