/*
 * Supplies the directory errors' domain, fixed texts and comparison through the common error base;
 * the case is the only state they hold.
 */
#include "mev/MEVFilesystemLib/MEVFILEDirectoryManagerError.h"

namespace mev {

std::string MEVFILEDirectoryManagerError::domain() const {
  return "MEVFilesystemLib.MEVFILEDirectoryManagerError";
}

std::string MEVFILEDirectoryManagerError::localizedDescription() const {
  switch (case_) {
    case Case::notEmpty:
      return "Directory is not empty.";
    case Case::alreadyExists:
      return "The directory you are trying to create already exists.";
  }
  return {};
}

bool MEVFILEDirectoryManagerError::equals(const platform::ErrorBase& other) const {
  // The cast gives null for any other error type, so such a pair is unequal and never reaches the
  // case comparison.
  const auto* same = dynamic_cast<const MEVFILEDirectoryManagerError*>(&other);
  return same && *same == *this;
}

}  // namespace mev
