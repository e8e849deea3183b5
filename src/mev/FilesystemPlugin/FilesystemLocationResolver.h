#pragma once

#include <expected>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/FilesystemService.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// Turns the path options of a call into URLs through the service's `getFileURL`. Made anew for
/// every call.
///   {path "a.txt", directory "DOCUMENTS"}   => file:///C/Documents/a.txt
///   {path "../x.txt", directory "DOCUMENTS"} => invalidPath("../x.txt", pathEscapesDirectory)
///   {} => invalidInput(the call's method, or getUri for a method outside MEVFileMethod)
struct FilesystemLocationResolver {
  struct DualPaths {
    platform::URL source;
    platform::URL destination;
  };

  FilesystemService service;

  /// "path" below "directory".
  std::expected<platform::URL, FilesystemError> resolveSinglePath(const PluginCall& from) const;
  /// "from" below "directory" and "to" below "toDirectory" (which defaults to "directory"'s
  /// search path); both must be present before either is resolved, "from" first.
  std::expected<DualPaths, FilesystemError> resolveDualPaths(const PluginCall& from) const;
  /// "path" below "directory" and "to" below "toDirectory", as `resolveDualPaths` does with
  /// "from" and "to" (for archives: the archive or the item packed, and where it goes).
  std::expected<DualPaths, FilesystemError> resolvePathAndTo(const PluginCall& from) const;

  /// True when the URL names its sandbox directory itself ("", "/", ".", "sub/..").
  static bool namesSandboxDirectory(const platform::URL& url);
  /// The refusal of such a path where a file or a folder is to be made: it names no item.
  ///   namesNoItem("/") => invalidPath("/"): "Invalid '/' path: The path names the directory
  ///   itself, not an item in it."
  static FilesystemError namesNoItem(std::string path);

 private:
  std::expected<DualPaths, FilesystemError> resolvePair(const PluginCall& from,
                                                        const char* sourceKey) const;
};

}  // namespace mev
