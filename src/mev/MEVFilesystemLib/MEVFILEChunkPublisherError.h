#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mev/MEVFilesystemLib/MEVFILEError.h"
#include "mev/MEVFilesystemLib/MEVFILEStringEncoding.h"

namespace mev {

/// Failures of a chunked read's stream.
///   cantEncodeData(utf8) => "Can't encode data using encoding .utf8."
///   notAbleToReadFile()  => "Can't read file."
/// Domain "MEVFilesystemLib.MEVFILEChunkPublisherError"; the code is the case's index.
class MEVFILEChunkPublisherError final : public MEVFILEError {
 public:
  enum class Case : std::int64_t { cantEncodeData, notAbleToReadFile };

  static MEVFILEChunkPublisherError cantEncodeData(MEVFILEStringEncoding usingEncoding);
  static MEVFILEChunkPublisherError notAbleToReadFile();

  Case errorCase() const { return case_; }
  /// The encoding payload of cantEncodeData; absent for notAbleToReadFile.
  std::optional<MEVFILEStringEncoding> encoding() const { return encoding_; }

  std::string domain() const override;
  std::int64_t code() const override { return static_cast<std::int64_t>(case_); }
  std::string localizedDescription() const override;
  bool equals(const platform::ErrorBase& other) const override;

  friend bool operator==(const MEVFILEChunkPublisherError& a, const MEVFILEChunkPublisherError& b) {
    return a.case_ == b.case_ && a.encoding_ == b.encoding_;
  }

 private:
  explicit MEVFILEChunkPublisherError(Case errorCase) : case_(errorCase) {}
  Case case_;
  std::optional<MEVFILEStringEncoding> encoding_;
};

}  // namespace mev
