#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mev/MEVFilesystemLib/MEVFILEError.h"
#include "mev/MEVFilesystemLib/MEVFILEStringEncoding.h"

namespace mev {

/// Failures of path resolution and of the file operations.
///   cantCreateURL("")              => "Can't create URL for path ''."
///   cantDecodeData(utf8)           => "Can't decode data using encoding .utf8."
///   directoryNotFound("a/b")       => "Can't find directory at path 'a/b'."
///   fileNotFound("/C/a b.txt")     => "Can't find file at path '/C/a b.txt'."
///   pathEscapesDirectory("/C/x", "/C/Documents")
///                                  => "Resolved path '/C/x' is outside of directory
///                                  '/C/Documents'."
///   missingParentFolder()          => "Parent folder doesn't exist."
/// Domain "MEVFilesystemLib.MEVFILEFileManagerError"; the code is the case's index. Equal when the
/// case and every payload are equal.
class MEVFILEFileManagerError final : public MEVFILEError {
 public:
  enum class Case : std::int64_t {
    cantCreateURL,
    cantDecodeData,
    directoryNotFound,
    fileNotFound,
    pathEscapesDirectory,
    missingParentFolder,
  };

  static MEVFILEFileManagerError cantCreateURL(std::string forPath);
  static MEVFILEFileManagerError cantDecodeData(MEVFILEStringEncoding usingEncoding);
  static MEVFILEFileManagerError directoryNotFound(std::string atPath);
  static MEVFILEFileManagerError fileNotFound(std::string atPath);
  static MEVFILEFileManagerError pathEscapesDirectory(std::string path, std::string directory);
  static MEVFILEFileManagerError missingParentFolder();

  Case errorCase() const { return case_; }
  /// The path payload of cantCreateURL, directoryNotFound, fileNotFound and pathEscapesDirectory;
  /// empty for the other cases.
  const std::string& path() const { return path_; }
  /// The directory payload of pathEscapesDirectory; empty for the other cases.
  const std::string& directory() const { return directory_; }
  /// The encoding payload of cantDecodeData; absent for the other cases.
  std::optional<MEVFILEStringEncoding> encoding() const { return encoding_; }

  std::string domain() const override;
  std::int64_t code() const override { return static_cast<std::int64_t>(case_); }
  std::string localizedDescription() const override;
  bool equals(const platform::ErrorBase& other) const override;

  friend bool operator==(const MEVFILEFileManagerError& a, const MEVFILEFileManagerError& b) {
    return a.case_ == b.case_ && a.path_ == b.path_ && a.directory_ == b.directory_ &&
           a.encoding_ == b.encoding_;
  }

 private:
  explicit MEVFILEFileManagerError(Case errorCase) : case_(errorCase) {}
  Case case_;
  std::string path_;
  std::string directory_;
  std::optional<MEVFILEStringEncoding> encoding_;
};

}  // namespace mev
