#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mev/platform/foundation/Error.h"

namespace mev {

/// The transfer library's one failure type. It travels as `platform::AnyError` (in a failed result
/// stream, inside `std::expected`) and is told apart with `error.as<MEVFLTRException>()`.
///
///   MEVFLTRException::httpError(404, "nope", {}).description()  => "HTTP error: 404"
///   MEVFLTRException::cannotCreateDirectory("/var/a/b").description()
///                                                   => "Cannot create directory at /var/a/b."
///
/// Equality compares the `description` texts (as Unicode text, canonically equivalent forms being
/// equal) and the causes by their localized descriptions; so two `invalidPath` values with
/// different paths are equal, two `httpError` 500 with different bodies too.
///
/// The exception has no localized description of its own: `localizedDescription()` is the
/// platform's generic text for an error value, "The operation couldn't be completed.
/// (MEVFLTRException error <case index>.)".
///
/// Thread rules: an immutable value.
class MEVFLTRException final : public platform::ErrorBase {
 public:
  using Headers = std::map<std::string, std::string>;
  using Cause = std::optional<platform::AnyError>;

  // The cases, in this order (the order gives `code()`).
  struct InvalidPath {
    std::optional<std::string> path;
  };
  struct EmptyURL {
    std::optional<std::string> url;
  };
  struct InvalidURL {
    std::string url;
  };
  struct FileDoesNotExist {
    Cause cause;
  };
  struct CannotCreateDirectory {
    std::string path;
    Cause cause;
  };
  struct HttpError {
    std::int64_t responseCode;
    std::optional<std::string> responseBody;
    std::optional<Headers> headers;
    /// The body was longer than the library keeps (`MEVFLTRResponseBody::limit`): `responseBody`
    /// holds its beginning.
    bool responseBodyTruncated = false;
  };
  struct ConnectionError {
    Cause cause;
  };
  struct TransferError {
    Cause cause;
  };
  struct UnknownError {
    Cause cause;
  };
  /// The caller stopped the transfer. Made only by a controlled transfer's `cancel`.
  struct Cancelled {};
  /// The downloaded bytes do not have the digest the caller expected (both lower-case hex).
  struct ChecksumMismatch {
    std::string expected;
    std::string actual;
  };
  /// A resumable upload's server answered another offset than the bytes it was sent end at.
  struct OffsetMismatch {
    std::int64_t expected;
    std::int64_t server;
  };
  using Case = std::variant<InvalidPath, EmptyURL, InvalidURL, FileDoesNotExist,
                            CannotCreateDirectory, HttpError, ConnectionError, TransferError,
                            UnknownError, Cancelled, ChecksumMismatch, OffsetMismatch>;

  static MEVFLTRException invalidPath(std::optional<std::string> path = std::nullopt);
  static MEVFLTRException emptyURL(std::optional<std::string> url = std::nullopt);
  static MEVFLTRException invalidURL(std::string url);
  static MEVFLTRException fileDoesNotExist(Cause cause = std::nullopt);
  static MEVFLTRException cannotCreateDirectory(std::string path, Cause cause = std::nullopt);
  static MEVFLTRException httpError(std::int64_t responseCode,
                                    std::optional<std::string> responseBody = std::nullopt,
                                    std::optional<Headers> headers = std::nullopt,
                                    bool responseBodyTruncated = false);
  static MEVFLTRException connectionError(Cause cause = std::nullopt);
  static MEVFLTRException transferError(Cause cause = std::nullopt);
  static MEVFLTRException unknownError(Cause cause = std::nullopt);
  static MEVFLTRException cancelled();
  static MEVFLTRException checksumMismatch(std::string expected, std::string actual);
  static MEVFLTRException offsetMismatch(std::int64_t expected, std::int64_t server);

  explicit MEVFLTRException(Case value) : value_(std::make_shared<const Case>(std::move(value))) {}

  /// The case and its payload.
  const Case& value() const { return *value_; }
  /// The payload when the case is `T`, else null: `e.payload<HttpError>()->responseCode`.
  template <class T>
  const T* payload() const {
    return std::get_if<T>(value_.get());
  }

  /// The fixed English text of the case (two cases embed a payload value).
  std::string description() const;
  /// The cause of the five cases that carry one; absent for the others.
  const Cause& cause() const;

  // platform::ErrorBase
  std::string domain() const override;
  std::int64_t code() const override { return static_cast<std::int64_t>(value_->index()); }
  std::string localizedDescription() const override;
  bool equals(const platform::ErrorBase& other) const override;

  friend bool operator==(const MEVFLTRException& a, const MEVFLTRException& b) {
    return a.equals(b);
  }

 private:
  // Shared and immutable: an exception is copied along every failure path, its payload never.
  std::shared_ptr<const Case> value_;
};

}  // namespace mev
