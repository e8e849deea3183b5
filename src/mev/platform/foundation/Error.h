#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace mev::platform {

/// Base of every error value that can travel as a failure: platform errors and the error types of
/// the libraries. An error has a domain, a code and a localized description; two errors are equal
/// when `equals` says so (same type and case, equal payloads).
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string domain() const = 0;
  virtual std::int64_t code() const = 0;
  virtual std::string localizedDescription() const = 0;
  virtual bool equals(const ErrorBase& other) const = 0;
};

/// Domains of the platform's own errors.
inline constexpr std::string_view fileErrorDomain = "MEVFileErrorDomain";
inline constexpr std::string_view urlErrorDomain = "MEVURLErrorDomain";

/// Codes of the file domain. File-not-found is 4.
enum class FileErrorCode : std::int64_t {
  noSuchFile = 4,
  readUnknown = 256,
  readNoPermission = 257,
  readInapplicableStringEncoding = 261,
  writeUnknown = 512,
  writeNoPermission = 513,
  writeInvalidFileName = 514,
  fileExists = 516,
  writeInapplicableStringEncoding = 517,
  writeOutOfSpace = 640,
};

/// Codes of the URL-loading domain, named after the failures they stand for.
enum class URLErrorCode : std::int64_t {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  httpTooManyRedirects = -1007,
  resourceUnavailable = -1008,
  notConnectedToInternet = -1009,
  redirectToNonExistentLocation = -1010,
  badServerResponse = -1011,
  cannotDecodeContentData = -1016,
  cannotParseResponse = -1017,
  cannotCreateFile = -3000,
  cannotWriteToFile = -3003,
  secureConnectionFailed = -1200,
  serverCertificateUntrusted = -1202,
};

/// A platform error: domain, code and a description built where the error was met, e.g.
/// `The file 'a.txt' couldn't be opened: Is a directory`, and, for an error about an item, the
/// whole path of that item as context (the description names its last component only).
class Error final : public ErrorBase {
 public:
  Error(std::string domain, std::int64_t code, std::string description, std::string path = {});

  /// A file-domain error for an operation on `path` that failed with `errnum` (errno). The code is
  /// chosen from errno (ENOENT gives `noSuchFile`, EACCES gives read/write no-permission, ...).
  /// `operation` completes "The file '<name>' couldn't be <operation>", e.g. "opened", "saved".
  ///   fromErrno(EISDIR, "opened", "/C/d/a.txt") => "The file 'a.txt' couldn't be opened: Is a
  ///   directory", path() "/C/d/a.txt"
  static Error fromErrno(int errnum, std::string_view operation, std::string_view path,
                         bool writing = false);
  /// The same with the reason in words of its own instead of errno's text; the code is errno's.
  ///   fromErrno(EINVAL, "moved", "/C/d/a", true, "A folder can't be put inside itself.")
  ///   => "The file 'a' couldn't be moved: A folder can't be put inside itself."
  static Error fromErrno(int errnum, std::string_view operation, std::string_view path,
                         bool writing, std::string_view reason);
  /// A file-domain error with an explicit code and description, about the item at `path` if any.
  static Error file(FileErrorCode code, std::string description, std::string path = {});
  /// A URL-loading error with its code and description.
  static Error url(URLErrorCode code, std::string description);

  std::string domain() const override { return domain_; }
  std::int64_t code() const override { return code_; }
  std::string localizedDescription() const override { return description_; }
  /// The whole path of the item the failed operation was about, as it was given; empty when the
  /// error is about no item.
  const std::string& path() const { return path_; }
  /// Same domain, code, description and path.
  bool equals(const ErrorBase& other) const override;

 private:
  std::string domain_;
  std::int64_t code_;
  std::string description_;
  std::string path_;
};

/// Any failure: a shared, immutable error value of any error type. Tell types apart with `as`.
class AnyError {
 public:
  template <class E>
  requires std::derived_from<std::remove_cvref_t<E>, ErrorBase> AnyError(
      E&& error)  // NOLINT(google-explicit-constructor): errors convert to failures
      : error_(std::make_shared<std::remove_cvref_t<E>>(std::forward<E>(error))) {}

  /// The error as `E`, or null when it is of another type.
  template <class E>
  const E* as() const {
    return dynamic_cast<const E*>(error_.get());
  }
  template <class E>
  bool is() const {
    return as<E>() != nullptr;
  }

  std::string domain() const { return error_->domain(); }
  std::int64_t code() const { return error_->code(); }
  std::string localizedDescription() const { return error_->localizedDescription(); }
  const ErrorBase& get() const { return *error_; }

  friend bool operator==(const AnyError& a, const AnyError& b) {
    return a.error_->equals(*b.error_);
  }

 private:
  std::shared_ptr<const ErrorBase> error_;
};

/// The result of an operation that can fail with any failure: a `std::expected` that must not be
/// dropped. Ignoring one is a warning; where that is meant, say so: `(void)manager.remove(url);`.
template <class T>
class [[nodiscard]] Result : public std::expected<T, AnyError> {
 public:
  using Base = std::expected<T, AnyError>;
  using Base::Base;
  using Base::operator=;
  Result() = default;
  /// From the plain expected that `and_then`, `transform` and the like give back.
  Result(Base base) : Base(std::move(base)) {}  // NOLINT(google-explicit-constructor)
};

/// Shorthand for returning a failure: `return fail(Error::url(...));`
inline std::unexpected<AnyError> fail(AnyError error) {
  return std::unexpected<AnyError>(std::move(error));
}

/// A failure from the current `errno`, as `Error::fromErrno` makes it; read `errno` right after the
/// failing call.
std::unexpected<AnyError> failFromErrno(std::string_view operation, std::string_view path,
                                        bool writing = false);

/// The generic localized description given to an error type that has none of its own:
/// "The operation couldn't be completed. (<type> error <code>.)"
std::string genericLocalizedDescription(std::string_view typeName, std::int64_t code);

}  // namespace mev::platform
