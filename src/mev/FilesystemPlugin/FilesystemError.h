#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/MEVFileMethod.h"
#include "mev/platform/foundation/Error.h"

namespace mev {

/// The filesystem plug-in's failures, each with a numeric code and a message. A call is rejected
/// with the message and `codeText()`, "ZT-PLUG-FILE-" and the code as four digits.
///   invalidInput(stat)                 => 5,  "The 'stat' input parameters aren't valid."
///   invalidPath("", cantCreateURL(""))  => 6,  "Invalid path: Can't create URL for path ''."
///   invalidPath("a", absent)           => 6,  "Invalid 'a' path."
///   fileNotFound(readFile, "file:///C/a") => 8,
///       "'readFile' failed because file at 'file:///C/a' does not exist."
///   directoryAlreadyExists("")         => 10, "Directory already exists, cannot be overwritten."
///   operationFailed(copy, e)           => 13, "'copy' failed with: " + e's description
///   unknownFileHandle                  => 14, "Unknown file handle."
///   tooManyOpenFileHandles             => 15, "Too many open file handles."
///   unknownWatch                       => 16, "Unknown watch."
///   tooManyWatches                     => 17, "Too many watches."
///   entryOutsideDestination("../x")    => 18, "The archive holds an entry that would land outside
///                                          its destination.", data {"entry": "../x"}
///   archiveTooLarge                    => 19, "The archive expands beyond its limit."
///   destinationExists                  => 20, "The destination already exists."
///   operationCancelled                 => 21, "The operation was cancelled."
class FilesystemError {
 public:
  enum class Case {
    invalidInput,
    invalidPath,
    fileNotFound,
    directoryAlreadyExists,
    operationFailed,
    bridgeNotInitialised,
    parentDirectoryMissing,
    cannotDeleteChildren,
    unknownFileHandle,
    tooManyOpenFileHandles,
    unknownWatch,
    tooManyWatches,
    entryOutsideDestination,
    archiveTooLarge,
    destinationExists,
    operationCancelled,
  };

  static FilesystemError invalidInput(MEVFileMethod method);
  static FilesystemError invalidPath(std::string path, std::optional<platform::AnyError> reason);
  static FilesystemError fileNotFound(MEVFileMethod method, std::string path);
  static FilesystemError directoryAlreadyExists(std::string path);
  static FilesystemError operationFailed(MEVFileMethod method, platform::AnyError error);
  static FilesystemError bridgeNotInitialised();
  static FilesystemError parentDirectoryMissing();
  static FilesystemError cannotDeleteChildren();
  /// A handle of another window, a closed or an unknown one.
  static FilesystemError unknownFileHandle();
  /// The window holds as many open handles as it may.
  static FilesystemError tooManyOpenFileHandles();
  /// A watch of another window, ended or unknown.
  static FilesystemError unknownWatch();
  /// The window's watches, or the system's, are at their limit.
  static FilesystemError tooManyWatches();
  /// An archive entry named `entry` would be written outside the destination, or through a link.
  static FilesystemError entryOutsideDestination(std::string entry);
  static FilesystemError archiveTooLarge();
  static FilesystemError destinationExists();
  static FilesystemError operationCancelled();

  Case errorCase() const { return case_; }
  /// The method of invalidInput, fileNotFound and operationFailed.
  std::optional<MEVFileMethod> method() const { return method_; }
  /// The path of invalidPath, fileNotFound and directoryAlreadyExists; empty otherwise.
  const std::string& path() const { return path_; }
  /// The reason of invalidPath or the underlying error of operationFailed, when present.
  const std::optional<platform::AnyError>& underlying() const { return underlying_; }

  /// The archive entry of entryOutsideDestination; empty otherwise.
  const std::string& entry() const { return entry_; }

  /// 4, 5, 6, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 or 21.
  int code() const;
  /// "ZT-PLUG-FILE-%04d" of `code()`.
  std::string codeText() const;
  std::string message() const;

 private:
  explicit FilesystemError(Case errorCase) : case_(errorCase) {}

  Case case_;
  std::optional<MEVFileMethod> method_;
  std::string path_;
  std::optional<platform::AnyError> underlying_;
  std::string entry_;
};

/// Rejects the call with the error's message and code text, no underlying error and no data
/// (but {"entry"} for entryOutsideDestination). Keep-alive is left as it is.
void reject(PluginCall& call, const FilesystemError& error);

}  // namespace mev
