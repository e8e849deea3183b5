#pragma once

#include <string>
#include <string_view>

#include "mev/platform/foundation/Error.h"

namespace mev::platform {

/// Whether the last component of a path is followed when it is a symbolic link.
enum class FinalLink { follow, keep };

/// Resolves an absolute path the way the kernel walks it: component by component from "/", each
/// symbolic link replaced by its target where it stands (so "link/.." is the parent of the link's
/// target, not the directory holding the link), "." and empty components skipped, ".." going to
/// the physical parent. The part of the path that does not exist is taken as written, with its
/// ".." applied lexically. The result has no "." or ".." components and no symbolic links but,
/// with `FinalLink::keep`, the last one.
///   "/C/D/sub/../x"  => "/C/D/x"          "/C/D/link/.." with link -> /C/D  => "/C"
///   "/C/D//a/./b"    => "/C/D/a/b"        "/C/D/missing/../x"                => "/C/D/x"
/// Linear in the length of the path and of the link targets met: every component costs a
/// constant number of system calls on the descriptor of its directory. More than 40 links
/// fail with ELOOP, as the kernel does. Thread rules: none; no state.
class PathResolver {
 public:
  static Result<std::string> resolve(std::string_view absolutePath, FinalLink finalLink);
  /// As `resolve` of `directoryPath` + "/" + `relativePath`, where `directoryPath` is already
  /// resolved and open as `directory` (not taken over): only the relative part is walked.
  static Result<std::string> resolveBelow(const std::string& directoryPath, int directory,
                                          std::string_view relativePath, FinalLink finalLink);
};

}  // namespace mev::platform
