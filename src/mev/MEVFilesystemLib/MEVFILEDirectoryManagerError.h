#pragma once

#include <cstdint>
#include <string>

#include "mev/MEVFilesystemLib/MEVFILEError.h"

namespace mev {

/// Failures of directory creation and removal.
///   notEmpty()      => "Directory is not empty."
///   alreadyExists() => "The directory you are trying to create already exists."
/// Domain "MEVFilesystemLib.MEVFILEDirectoryManagerError"; the code is the case's index.
class MEVFILEDirectoryManagerError final : public MEVFILEError {
 public:
  enum class Case : std::int64_t { notEmpty, alreadyExists };

  static MEVFILEDirectoryManagerError notEmpty() {
    return MEVFILEDirectoryManagerError(Case::notEmpty);
  }
  static MEVFILEDirectoryManagerError alreadyExists() {
    return MEVFILEDirectoryManagerError(Case::alreadyExists);
  }

  Case errorCase() const { return case_; }

  std::string domain() const override;
  std::int64_t code() const override { return static_cast<std::int64_t>(case_); }
  std::string localizedDescription() const override;
  bool equals(const platform::ErrorBase& other) const override;

  friend bool operator==(const MEVFILEDirectoryManagerError& a,
                         const MEVFILEDirectoryManagerError& b) {
    return a.case_ == b.case_;
  }

 private:
  explicit MEVFILEDirectoryManagerError(Case errorCase) : case_(errorCase) {}
  Case case_;
};

}  // namespace mev
