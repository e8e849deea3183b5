/*
 * Builds the plug-in's failures and turns them into the code, text and message that a rejected
 * call carries. Each factory fills in only the fields its case uses, and message() relies on that
 * when it picks its wording. code() and message() each switch over the cases, so a new case needs
 * a branch in both. reject() at the end joins the pieces and hands them to the call.
 */
#include "mev/FilesystemPlugin/FilesystemError.h"

#include <cstdio>

namespace mev {

FilesystemError FilesystemError::invalidInput(MEVFileMethod method) {
  FilesystemError error(Case::invalidInput);
  error.method_ = method;
  return error;
}

// Both parts may be missing: message() leaves out an empty path and ends with a full stop when
// there is no reason.
FilesystemError FilesystemError::invalidPath(std::string path,
                                             std::optional<platform::AnyError> reason) {
  FilesystemError error(Case::invalidPath);
  error.path_ = std::move(path);
  error.underlying_ = std::move(reason);
  return error;
}

FilesystemError FilesystemError::fileNotFound(MEVFileMethod method, std::string path) {
  FilesystemError error(Case::fileNotFound);
  error.method_ = method;
  error.path_ = std::move(path);
  return error;
}

FilesystemError FilesystemError::directoryAlreadyExists(std::string path) {
  FilesystemError error(Case::directoryAlreadyExists);
  error.path_ = std::move(path);
  return error;
}

// The error is required here, not optional as in invalidPath(), because message() reads it without
// a check.
FilesystemError FilesystemError::operationFailed(MEVFileMethod method, platform::AnyError error) {
  FilesystemError result(Case::operationFailed);
  result.method_ = method;
  result.underlying_ = std::move(error);
  return result;
}

FilesystemError FilesystemError::bridgeNotInitialised() {
  return FilesystemError(Case::bridgeNotInitialised);
}

FilesystemError FilesystemError::parentDirectoryMissing() {
  return FilesystemError(Case::parentDirectoryMissing);
}

FilesystemError FilesystemError::cannotDeleteChildren() {
  return FilesystemError(Case::cannotDeleteChildren);
}

FilesystemError FilesystemError::unknownFileHandle() {
  return FilesystemError(Case::unknownFileHandle);
}

FilesystemError FilesystemError::tooManyOpenFileHandles() {
  return FilesystemError(Case::tooManyOpenFileHandles);
}

FilesystemError FilesystemError::unknownWatch() {
  return FilesystemError(Case::unknownWatch);
}

FilesystemError FilesystemError::tooManyWatches() {
  return FilesystemError(Case::tooManyWatches);
}

// The name is kept apart from path_ because message() doesn't show it; it reaches the caller only
// as data, through reject().
FilesystemError FilesystemError::entryOutsideDestination(std::string entry) {
  FilesystemError error(Case::entryOutsideDestination);
  error.entry_ = std::move(entry);
  return error;
}

FilesystemError FilesystemError::archiveTooLarge() {
  return FilesystemError(Case::archiveTooLarge);
}

FilesystemError FilesystemError::destinationExists() {
  return FilesystemError(Case::destinationExists);
}

FilesystemError FilesystemError::operationCancelled() {
  return FilesystemError(Case::operationCancelled);
}

// The numbers are written out because they don't follow the enum's order: invalidInput stands
// first there but has code 5. Reordering the enum leaves the codes as they are, whereas changing a
// number here changes the text callers receive.
int FilesystemError::code() const {
  switch (case_) {
    case Case::bridgeNotInitialised:
      return 4;
    case Case::invalidInput:
      return 5;
    case Case::invalidPath:
      return 6;
    case Case::fileNotFound:
      return 8;
    case Case::directoryAlreadyExists:
      return 10;
    case Case::parentDirectoryMissing:
      return 11;
    case Case::cannotDeleteChildren:
      return 12;
    case Case::operationFailed:
      return 13;
    case Case::unknownFileHandle:
      return 14;
    case Case::tooManyOpenFileHandles:
      return 15;
    case Case::unknownWatch:
      return 16;
    case Case::tooManyWatches:
      return 17;
    case Case::entryOutsideDestination:
      return 18;
    case Case::archiveTooLarge:
      return 19;
    case Case::destinationExists:
      return 20;
    case Case::operationCancelled:
      return 21;
  }
  // Reached only by a value outside the cases above. Without a default label, compilers that check
  // enum switches can warn about a forgotten case.
  return 0;
}

std::string FilesystemError::codeText() const {
  char text[32];
  // Pads with zeros to four digits: code 8 gives "ZT-PLUG-FILE-0008", 17 characters, which with
  // the terminator fits well within the 32 of the buffer.
  std::snprintf(text, sizeof text, "ZT-PLUG-FILE-%04d", code());
  return text;
}

namespace {

/// " at '<path>'", or nothing for an empty path.
std::string atPath(const std::string& path) {
  // The leading space belongs to this piece, so an empty path leaves no double space: "because
  // file does not exist."
  return path.empty() ? std::string() : " at '" + path + "'";
}

}  // namespace

std::string FilesystemError::message() const {
  // Made before the switch for whichever case follows. Where no method is set the name is empty,
  // and the messages of those cases don't use it.
  const std::string methodName(method_ ? rawValue(*method_) : std::string_view());
  switch (case_) {
    case Case::bridgeNotInitialised:
      return "Brevan bridge isn't initialized.";
    case Case::invalidInput:
      return "The '" + methodName + "' input parameters aren't valid.";
    case Case::invalidPath: {
      std::string message = "Invalid ";
      // The quoted path brings its own trailing space, so without it the text still reads "Invalid
      // path". For path "a" and a reason described as "r" the result is "Invalid 'a' path: r",
      // with no full stop added after the reason.
      if (!path_.empty()) message += "'" + path_ + "' ";
      message += "path";
      message += underlying_ ? ": " + underlying_->localizedDescription() : std::string(".");
      return message;
    }
    case Case::fileNotFound:
      return "'" + methodName + "' failed because file" + atPath(path_) + " does not exist.";
    case Case::directoryAlreadyExists:
      return "Directory" + atPath(path_) + " already exists, cannot be overwritten.";
    case Case::parentDirectoryMissing:
      return "Missing parent directory - possibly recursive=false was passed or parent directory "
             "creation failed.";
    case Case::cannotDeleteChildren:
      return "Cannot delete directory with children; received recursive=false but directory has "
             "contents.";
    case Case::operationFailed:
      // Safe to dereference because the constructor is private and operationFailed(), the one
      // factory for this case, always sets the error.
      return "'" + methodName + "' failed with: " + underlying_->localizedDescription();
    case Case::unknownFileHandle:
      return "Unknown file handle.";
    case Case::tooManyOpenFileHandles:
      return "Too many open file handles.";
    case Case::unknownWatch:
      return "Unknown watch.";
    case Case::tooManyWatches:
      return "Too many watches.";
    case Case::entryOutsideDestination:
      return "The archive holds an entry that would land outside its destination.";
    case Case::archiveTooLarge:
      return "The archive expands beyond its limit.";
    case Case::destinationExists:
      return "The destination already exists.";
    case Case::operationCancelled:
      return "The operation was cancelled.";
  }
  return {};
}

void reject(PluginCall& call, const FilesystemError& error) {
  // The one case with data: the message doesn't name the entry, so the caller learns it from here.
  // The absent third argument holds the place of the underlying error, which comes before the
  // data.
  if (error.errorCase() == FilesystemError::Case::entryOutsideDestination) {
    return call.reject(error.message(), error.codeText(), std::nullopt,
                       JsObject{{"entry", error.entry()}});
  }
  call.reject(error.message(), error.codeText());
}

}  // namespace mev
