/*
 * Builds the numbered failures that reject a transfer call and turns them into the data object
 * sent to the web application. Factories fix the number and message, then fill in the optional
 * fields that belong to that failure. A library exception goes through translate, which picks the
 * factory, and toFileTransferError then adds the platform's text from beneath it. errorInfo writes
 * an optional field only when it is set, so the factory that ran decides which keys the web
 * application sees.
 */
#include "mev/FileTransferPlugin/FileTransferError.h"

#include <cstdio>
#include <type_traits>
#include <variant>

namespace mev {

namespace {

// These numbers end up in the code sent to the web application, so changing one changes what
// callers match on. An offset mismatch has no number of its own and goes out as 11.
constexpr int invalidParametersNumber = 4;
constexpr int invalidServerUrlNumber = 5;
constexpr int fileDoesNotExistNumber = 7;
constexpr int connectionErrorNumber = 8;
constexpr int notModifiedNumber = 9;
constexpr int httpErrorNumber = 10;
constexpr int genericErrorNumber = 11;
constexpr int cancelledNumber = 12;
constexpr int checksumMismatchNumber = 13;
constexpr int pausedNumber = 14;

/// What the platform said beneath `error`: a library exception only wraps it (and has no text
/// of its own but the generic one), and a plug-in error is no platform failure.
std::optional<std::string> platformDescription(const platform::AnyError& error) {
  // Library exceptions are unwrapped one at a time until another kind of error, or none, is found:
  // an exception around an exception around a refused connection yields the connection's text.
  if (const auto* exception = error.as<MEVFLTRException>()) {
    if (!exception->cause()) return std::nullopt;
    return platformDescription(*exception->cause());
  }
  if (error.is<FileTransferError>()) return std::nullopt;
  std::string text = error.localizedDescription();
  // An empty text counts as none, so that errorInfo leaves "description" out instead of sending
  // "".
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

FileTransferError FileTransferError::invalidParameters(std::optional<std::string> message) {
  // Only an absent message selects the default; an empty string that was passed in is kept as it
  // is.
  return {invalidParametersNumber,
          message ? std::move(*message) : "The method's input parameters aren't valid."};
}

FileTransferError FileTransferError::invalidServerUrl(std::optional<std::string> url) {
  const bool nullOrEmpty = !url || url->empty();
  FileTransferError error(invalidServerUrlNumber,
                          nullOrEmpty ? "URL to connect to is either null or empty."
                                      : "Invalid server URL was provided - " + *url);
  // Moved only now, because the message above still reads *url. A null and an empty URL share one
  // message but stay apart here: source is absent for the first and "" for the second.
  error.source_ = std::move(url);
  return error;
}

FileTransferError FileTransferError::fileDoesNotExist() {
  return {fileDoesNotExistNumber, "Operation failed because file does not exist."};
}

FileTransferError FileTransferError::connectionError() {
  return {connectionErrorNumber, "Failed to connect to server."};
}

FileTransferError FileTransferError::notModified() {
  FileTransferError error(notModifiedNumber,
                          "The server responded with HTTP 304 \u2013 Not Modified. If you want to "
                          "avoid this, check your headers related to HTTP caching.");
  // Set by hand because translate passes nothing of the exception on for a 304; body, headers and
  // cause stay absent.
  error.httpStatus_ = 304;
  return error;
}

FileTransferError FileTransferError::httpError(std::string message, std::int64_t httpStatus,
                                               std::optional<std::string> body,
                                               std::optional<Headers> headers,
                                               platform::AnyError cause, bool bodyTruncated) {
  FileTransferError error(httpErrorNumber, std::move(message));
  error.httpStatus_ = httpStatus;
  error.body_ = std::move(body);
  error.bodyTruncated_ = bodyTruncated;
  error.headers_ = std::move(headers);
  error.cause_ = std::move(cause);
  return error;
}

FileTransferError FileTransferError::genericError(std::optional<platform::AnyError> cause) {
  FileTransferError error(genericErrorNumber, "The operation failed with an error.");
  // Has to come before the move in the next line, which empties the optional. Without a cause,
  // both "exception" and "description" stay out of the data.
  if (cause) error.describeCause(*cause);
  error.cause_ = std::move(cause);
  return error;
}

FileTransferError FileTransferError::cancelled() {
  return {cancelledNumber, "The transfer was cancelled."};
}

FileTransferError FileTransferError::paused() {
  return {pausedNumber, "The transfer is paused."};
}

FileTransferError FileTransferError::checksumMismatch(std::string expected, std::string actual) {
  FileTransferError error(checksumMismatchNumber,
                          "The downloaded file does not match its checksum.");
  error.expectedDigest_ = std::move(expected);
  error.actualDigest_ = std::move(actual);
  return error;
}

FileTransferError FileTransferError::offsetMismatch(std::int64_t serverOffset,
                                                    platform::AnyError cause) {
  // Number and message are those of any generic failure, so "serverOffset" is what tells this one
  // apart.
  FileTransferError error = genericError(std::move(cause));
  error.serverOffset_ = serverOffset;
  return error;
}

void FileTransferError::describeCause(const platform::AnyError& underlying) {
  // Replaces an earlier description, also with an absent one when nothing is found beneath
  // `underlying`.
  description_ = platformDescription(underlying);
}

std::string FileTransferError::codeText() const {
  // The prefix takes 13 characters and an int at most 11, so with the closing zero 25 of the 32
  // bytes can be used. Number 11 gives "ZT-PLUG-FLTR-0011"; a number above 9999 would lengthen the
  // text, not be cut.
  char text[32];
  std::snprintf(text, sizeof text, "ZT-PLUG-FLTR-%04d", number_);
  return text;
}

JsObject FileTransferError::errorInfo() const {
  // "source" and "target" stay out: they may be paths of local files.
  JsObject info{{"code", codeText()}, {"message", message_}};
  if (httpStatus_) info["httpStatus"] = *httpStatus_;
  if (body_) info["body"] = *body_;
  // Only a cut body says so: every other error's data keeps exactly the keys above.
  if (bodyTruncated_) info["bodyTruncated"] = true;
  if (headers_) {
    JsObject fields;
    for (const auto& [name, value] : *headers_) fields[name] = value;
    info["headers"] = std::move(fields);
  }
  // "exception" is the text of the direct cause, while "description" comes from the bottom of the
  // chain of causes, so the two can differ.
  if (cause_) info["exception"] = cause_->localizedDescription();
  if (description_) info["description"] = *description_;
  if (expectedDigest_) info["expected"] = *expectedDigest_;
  if (actualDigest_) info["actual"] = *actualDigest_;
  if (serverOffset_) info["serverOffset"] = *serverOffset_;
  return info;
}

// source and target are left out of the comparison, so two failures that differ only in them are
// equal. Causes are compared by their text alone.
bool FileTransferError::equals(const platform::ErrorBase& other) const {
  const auto* that = dynamic_cast<const FileTransferError*>(&other);
  if (!that) return false;
  // Comparing has_value first guards the dereference of the other side: the last term is reached
  // only when both have a cause or neither has.
  const bool causesMatch =
      cause_.has_value() == that->cause_.has_value() &&
      (!cause_ || cause_->localizedDescription() == that->cause_->localizedDescription());
  return number_ == that->number_ && message_ == that->message_ &&
         httpStatus_ == that->httpStatus_ && body_ == that->body_ &&
         bodyTruncated_ == that->bodyTruncated_ && headers_ == that->headers_ &&
         description_ == that->description_ && expectedDigest_ == that->expectedDigest_ &&
         actualDigest_ == that->actualDigest_ && serverOffset_ == that->serverOffset_ &&
         causesMatch;
}

namespace {

// Picks the factory by the type the exception holds. The closing else takes whatever is not named,
// so a new kind of library failure compiles without a change here and goes out as number 11.
FileTransferError translate(const MEVFLTRException& exception) {
  using E = MEVFLTRException;
  return std::visit(
      [&](const auto& payload) -> FileTransferError {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, E::InvalidPath>) {
          return FileTransferError::invalidParameters();
        } else if constexpr (std::is_same_v<T, E::EmptyURL>) {
          return FileTransferError::invalidServerUrl();
        } else if constexpr (std::is_same_v<T, E::InvalidURL>) {
          return FileTransferError::invalidServerUrl(payload.url);
        } else if constexpr (std::is_same_v<T, E::FileDoesNotExist>) {
          return FileTransferError::fileDoesNotExist();
        } else if constexpr (std::is_same_v<T, E::HttpError>) {
          // Must be tested before httpError, which would report the 304 as number 10 with the
          // exception as its cause.
          if (payload.responseCode == 304) return FileTransferError::notModified();
          return FileTransferError::httpError(exception.description(), payload.responseCode,
                                              payload.responseBody, payload.headers, exception,
                                              payload.responseBodyTruncated);
        } else if constexpr (std::is_same_v<T, E::ConnectionError>) {
          return FileTransferError::connectionError();
        } else if constexpr (std::is_same_v<T, E::Cancelled>) {
          return FileTransferError::cancelled();
        } else if constexpr (std::is_same_v<T, E::ChecksumMismatch>) {
          return FileTransferError::checksumMismatch(payload.expected, payload.actual);
        } else if constexpr (std::is_same_v<T, E::OffsetMismatch>) {
          return FileTransferError::offsetMismatch(payload.server, exception);
        } else {
          // cannotCreateDirectory, transferError, unknownError
          return FileTransferError::genericError(exception);
        }
      },
      exception.value());
}

}  // namespace

FileTransferError toFileTransferError(const MEVFLTRException& exception) {
  FileTransferError error = translate(exception);
  // Kept also where the record drops the cause (numbers 7 and 8): it is what says why.
  if (exception.cause()) error.describeCause(exception);
  return error;
}

}  // namespace mev
