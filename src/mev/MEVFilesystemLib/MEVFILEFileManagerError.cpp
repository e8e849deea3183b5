/*
 * Builds the file manager errors and turns them into text. Each factory starts from the private
 * constructor, which sets only the case, and then fills in the payload that case carries, if it
 * has one. Fields a factory leaves alone stay empty, which lets the header's equality compare all
 * of them whatever the case is.
 */
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"

namespace mev {

MEVFILEFileManagerError MEVFILEFileManagerError::cantCreateURL(std::string forPath) {
  MEVFILEFileManagerError error(Case::cantCreateURL);
  error.path_ = std::move(forPath);
  return error;
}

MEVFILEFileManagerError MEVFILEFileManagerError::cantDecodeData(
    MEVFILEStringEncoding usingEncoding) {
  MEVFILEFileManagerError error(Case::cantDecodeData);
  error.encoding_ = usingEncoding;
  return error;
}

MEVFILEFileManagerError MEVFILEFileManagerError::directoryNotFound(std::string atPath) {
  MEVFILEFileManagerError error(Case::directoryNotFound);
  error.path_ = std::move(atPath);
  return error;
}

MEVFILEFileManagerError MEVFILEFileManagerError::fileNotFound(std::string atPath) {
  MEVFILEFileManagerError error(Case::fileNotFound);
  error.path_ = std::move(atPath);
  return error;
}

// Both parameters are strings, so swapped arguments would still compile and the text would name
// the directory as the path that lies outside.
MEVFILEFileManagerError MEVFILEFileManagerError::pathEscapesDirectory(std::string path,
                                                                      std::string directory) {
  MEVFILEFileManagerError error(Case::pathEscapesDirectory);
  error.path_ = std::move(path);
  error.directory_ = std::move(directory);
  return error;
}

MEVFILEFileManagerError MEVFILEFileManagerError::missingParentFolder() {
  return MEVFILEFileManagerError(Case::missingParentFolder);
}

std::string MEVFILEFileManagerError::domain() const {
  return "MEVFilesystemLib.MEVFILEFileManagerError";
}

std::string MEVFILEFileManagerError::localizedDescription() const {
  switch (case_) {
    case Case::cantCreateURL:
      return "Can't create URL for path '" + path_ + "'.";
    // The factory for this case sets the encoding, so the utf8 fallback only spares an unchecked
    // access to the optional.
    case Case::cantDecodeData:
      // The raw value follows the literal's own "." directly: "... encoding .utf8."
      return "Can't decode data using encoding ." +
             std::string(rawValue(encoding_.value_or(MEVFILEStringEncoding::utf8))) + ".";
    case Case::directoryNotFound:
      return "Can't find directory at path '" + path_ + "'.";
    case Case::fileNotFound:
      return "Can't find file at path '" + path_ + "'.";
    case Case::pathEscapesDirectory:
      return "Resolved path '" + path_ + "' is outside of directory '" + directory_ + "'.";
    case Case::missingParentFolder:
      return "Parent folder doesn't exist.";
  }
  return {};
}

bool MEVFILEFileManagerError::equals(const platform::ErrorBase& other) const {
  const auto* same = dynamic_cast<const MEVFILEFileManagerError*>(&other);
  // Payloads count as well as the case: fileNotFound("/a") and fileNotFound("/b") share domain and
  // code 3, yet are unequal.
  return same && *same == *this;
}

}  // namespace mev
