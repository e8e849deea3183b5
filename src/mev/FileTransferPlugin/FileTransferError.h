#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "mev/BridgeContract/JsValue.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/Error.h"

namespace mev {

/// A failure of a file-transfer call as the web application sees it: a number, sent as the code
/// "ZT-PLUG-FLTR-%04d", a message and the data object `errorInfo`. It travels as
/// `platform::AnyError` like every other failure.
///
///   invalidParameters()            => 4,  "The method's input parameters aren't valid."
///   invalidServerUrl("")           => 5,  "URL to connect to is either null or empty."
///   invalidServerUrl("ftp://h/x")  => 5,  "Invalid server URL was provided - ftp://h/x"
///   fileDoesNotExist()             => 7,  "Operation failed because file does not exist."
///   connectionError()              => 8,  "Failed to connect to server."
///   notModified()                  => 9,  "The server responded with HTTP 304 – Not Modified. ..."
///   httpError(404 exception)       => 10, "HTTP error: 404" (see `toFileTransferError`)
///   genericError(cause)            => 11, "The operation failed with an error."
///   cancelled()                    => 12, "The transfer was cancelled."
///   checksumMismatch("ab", "cd")   => 13, "The downloaded file does not match its checksum."
///                                         with data "expected": "ab", "actual": "cd"
///
/// `code()` is the number and `codeText()` the code as sent ("ZT-PLUG-FLTR-0004").
///
/// Where the failure has a platform cause, its localized description travels too, as the data's
/// "description", so that a web app can say why (the message and the number stay generic):
///   toFileTransferError(transferError(refused connection)) => "Could not connect to the server."
///
/// `source` and `target` record where the bytes of the transfer come from and go to. They can
/// name local files, so nothing that leaves the plug-in carries them: `errorInfo` leaves them out.
///
/// Thread rules: a value; distinct values may be used from any thread.
class FileTransferError final : public platform::ErrorBase {
 public:
  using Headers = std::map<std::string, std::string>;

  static FileTransferError invalidParameters(std::optional<std::string> message = std::nullopt);
  static FileTransferError invalidServerUrl(std::optional<std::string> url = std::nullopt);
  static FileTransferError fileDoesNotExist();
  static FileTransferError connectionError();
  static FileTransferError notModified();
  /// Number 10: an HTTP status other than 304, with what the server answered; `bodyTruncated`
  /// when `body` is only the beginning of a longer one.
  static FileTransferError httpError(std::string message, std::int64_t httpStatus,
                                     std::optional<std::string> body,
                                     std::optional<Headers> headers, platform::AnyError cause,
                                     bool bodyTruncated = false);
  static FileTransferError genericError(std::optional<platform::AnyError> cause = std::nullopt);
  /// Number 12: the caller stopped the transfer ("cancel", or its window closed).
  static FileTransferError cancelled();
  /// Number 13: the downloaded bytes have another digest than the caller gave (lower-case hex).
  static FileTransferError checksumMismatch(std::string expected, std::string actual);
  /// Number 11 with the data's "serverOffset": a resumable upload's server holds another number
  /// of bytes than were sent to it.
  static FileTransferError offsetMismatch(std::int64_t serverOffset, platform::AnyError cause);
  /// Number 14: a paused background transfer's call, when no more calls come to resume it.
  static FileTransferError paused();

  /// "ZT-PLUG-FLTR-" and the number as four digits.
  std::string codeText() const;
  const std::string& message() const { return message_; }
  const std::optional<std::string>& source() const { return source_; }
  const std::optional<std::string>& target() const { return target_; }
  void setSource(std::optional<std::string> source) { source_ = std::move(source); }
  void setTarget(std::optional<std::string> target) { target_ = std::move(target); }
  const std::optional<std::int64_t>& httpStatus() const { return httpStatus_; }
  const std::optional<std::string>& body() const { return body_; }
  bool bodyTruncated() const { return bodyTruncated_; }
  const std::optional<Headers>& headers() const { return headers_; }
  const std::optional<platform::AnyError>& cause() const { return cause_; }
  /// The platform's description of what went wrong underneath; absent when nothing did.
  const std::optional<std::string>& description() const { return description_; }
  /// Records the platform's description of `underlying`: for a library exception that of its
  /// own cause (searched down), for any other failure its localized description.
  void describeCause(const platform::AnyError& underlying);

  /// The data object of a rejection: "code" and "message" always; "httpStatus", "body",
  /// "headers", "exception" (the cause's localized description) and "description" (the
  /// platform's description, as `description()`) when present; and
  /// "bodyTruncated": true when the server's body was cut to its first 1 MiB; "expected" and
  /// "actual" for a checksum mismatch; "serverOffset" for an upload offset mismatch.
  JsObject errorInfo() const;

  // platform::ErrorBase
  std::string domain() const override { return "FileTransferError"; }
  std::int64_t code() const override { return number_; }
  std::string localizedDescription() const override { return message_; }
  /// Same number, message, status, body and headers, and causes with the same description.
  bool equals(const platform::ErrorBase& other) const override;

 private:
  FileTransferError(int number, std::string message)
      : number_(number), message_(std::move(message)) {}

  int number_;
  std::string message_;
  std::optional<std::string> source_;
  std::optional<std::string> target_;
  std::optional<std::int64_t> httpStatus_;
  std::optional<std::string> body_;
  bool bodyTruncated_ = false;
  std::optional<Headers> headers_;
  std::optional<platform::AnyError> cause_;
  std::optional<std::string> description_;
  std::optional<std::string> expectedDigest_;
  std::optional<std::string> actualDigest_;
  std::optional<std::int64_t> serverOffset_;
};

/// The plug-in's reading of a transfer library failure:
///   invalidPath => 4 (default message)   emptyURL => 5 (null or empty)   invalidURL(u) => 5 (u)
///   fileDoesNotExist => 7                connectionError => 8            httpError 304 => 9
///   httpError n => 10 with status, body, headers and the exception as cause
///   cannotCreateDirectory, transferError, unknownError => 11 with the exception as cause
///   cancelled => 12                      checksumMismatch(e, a) => 13 with "expected", "actual"
///   offsetMismatch(e, s) => 11 with "serverOffset": s
FileTransferError toFileTransferError(const MEVFLTRException& exception);

}  // namespace mev
