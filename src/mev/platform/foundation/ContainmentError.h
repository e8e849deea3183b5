#pragma once

#include <string>

#include "mev/platform/foundation/Error.h"

namespace mev::platform {

/// A path below a sandbox directory that resolves, or was found at the moment of use to lead,
/// outside it: "Resolved path '/C/x.txt' is outside of directory '/C/Documents'."
/// A file-domain error (code 513, no permission to write); the filesystem library reports it as
/// its own escape error.
class ContainmentError final : public ErrorBase {
 public:
  ContainmentError(std::string path, std::string directory)
      : path_(std::move(path)), directory_(std::move(directory)) {}

  /// The resolved path, as far as it could be resolved.
  const std::string& path() const { return path_; }
  /// The sandbox directory, its links resolved.
  const std::string& directory() const { return directory_; }

  std::string domain() const override;
  std::int64_t code() const override;
  std::string localizedDescription() const override;
  bool equals(const ErrorBase& other) const override;

 private:
  std::string path_;
  std::string directory_;
};

}  // namespace mev::platform
