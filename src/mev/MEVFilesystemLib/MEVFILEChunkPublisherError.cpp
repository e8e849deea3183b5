/*
 * Builds the two errors that end a chunked read and gives their domain, text and equality. The
 * factories are the way to make one, and only the encoding failure carries an encoding.
 */
#include "mev/MEVFilesystemLib/MEVFILEChunkPublisherError.h"

namespace mev {

MEVFILEChunkPublisherError MEVFILEChunkPublisherError::cantEncodeData(
    MEVFILEStringEncoding usingEncoding) {
  MEVFILEChunkPublisherError error(Case::cantEncodeData);
  error.encoding_ = usingEncoding;
  return error;
}

MEVFILEChunkPublisherError MEVFILEChunkPublisherError::notAbleToReadFile() {
  return MEVFILEChunkPublisherError(Case::notAbleToReadFile);
}

std::string MEVFILEChunkPublisherError::domain() const {
  return "MEVFilesystemLib.MEVFILEChunkPublisherError";
}

// The fallback to utf8 only guards the empty optional, as the factory for this case sets the
// encoding.
std::string MEVFILEChunkPublisherError::localizedDescription() const {
  switch (case_) {
    case Case::cantEncodeData:
      return "Can't encode data using encoding ." +
             std::string(rawValue(encoding_.value_or(MEVFILEStringEncoding::utf8))) + ".";
    case Case::notAbleToReadFile:
      return "Can't read file.";
  }
  return {};
}

// An error of another type makes the cast null and compares unequal.
bool MEVFILEChunkPublisherError::equals(const platform::ErrorBase& other) const {
  const auto* same = dynamic_cast<const MEVFILEChunkPublisherError*>(&other);
  return same && *same == *this;
}

}  // namespace mev
