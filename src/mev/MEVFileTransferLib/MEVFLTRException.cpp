/*
 * Makes the transfer library's failure values and reads them back as text, cause and equality.
 * Each factory moves its payload into one case struct, which the constructor stores in a shared
 * constant variant, so copies of an exception point at the same payload. description() and cause()
 * visit that variant, and equals() rests on those two, so a payload field that neither of them
 * returns has no part in equality.
 */
#include "mev/MEVFileTransferLib/MEVFLTRException.h"

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRCanonicalText.h"

namespace mev {

namespace {

// Joins several lambdas into one callable: it inherits from each and brings in their call
// operators, so std::visit picks the lambda by the type of the case held. A case that no lambda
// accepts is a compile error.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without class template argument deduction for aggregates (clang 14).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// cause() returns a reference, so the cases without a cause need an empty one that outlives the
// call.
const MEVFLTRException::Cause noCause;

}  // namespace

MEVFLTRException MEVFLTRException::invalidPath(std::optional<std::string> path) {
  return MEVFLTRException(InvalidPath{std::move(path)});
}
MEVFLTRException MEVFLTRException::emptyURL(std::optional<std::string> url) {
  return MEVFLTRException(EmptyURL{std::move(url)});
}
MEVFLTRException MEVFLTRException::invalidURL(std::string url) {
  return MEVFLTRException(InvalidURL{std::move(url)});
}
MEVFLTRException MEVFLTRException::fileDoesNotExist(Cause cause) {
  return MEVFLTRException(FileDoesNotExist{std::move(cause)});
}
MEVFLTRException MEVFLTRException::cannotCreateDirectory(std::string path, Cause cause) {
  return MEVFLTRException(CannotCreateDirectory{std::move(path), std::move(cause)});
}
MEVFLTRException MEVFLTRException::httpError(std::int64_t responseCode,
                                             std::optional<std::string> responseBody,
                                             std::optional<Headers> headers,
                                             bool responseBodyTruncated) {
  return MEVFLTRException(
      HttpError{responseCode, std::move(responseBody), std::move(headers), responseBodyTruncated});
}
MEVFLTRException MEVFLTRException::connectionError(Cause cause) {
  return MEVFLTRException(ConnectionError{std::move(cause)});
}
MEVFLTRException MEVFLTRException::transferError(Cause cause) {
  return MEVFLTRException(TransferError{std::move(cause)});
}
MEVFLTRException MEVFLTRException::unknownError(Cause cause) {
  return MEVFLTRException(UnknownError{std::move(cause)});
}

MEVFLTRException MEVFLTRException::cancelled() {
  return MEVFLTRException(Cancelled{});
}
// The digests do not appear in description(), so two checksum mismatches compare equal whatever
// they hold; the payload tells them apart.
MEVFLTRException MEVFLTRException::checksumMismatch(std::string expected, std::string actual) {
  return MEVFLTRException(ChecksumMismatch{std::move(expected), std::move(actual)});
}

// Both numbers go into description() and so count in equality: expected 100 and server 60 gives
// "The server's upload offset 60 is not 100."
MEVFLTRException MEVFLTRException::offsetMismatch(std::int64_t expected, std::int64_t server) {
  return MEVFLTRException(OffsetMismatch{expected, server});
}

// With no catch-all lambda here, a new case does not compile until it has its text. The texts are
// also what equals() compares, so two cases given the same text would become equal when their
// causes match.
std::string MEVFLTRException::description() const {
  return std::visit(
      Overloaded{
          [](const InvalidPath&) -> std::string {
            return "The provided path is either null or empty.";
          },
          [](const EmptyURL&) -> std::string {
            return "The provided URL is either null or empty.";
          },
          [](const InvalidURL&) -> std::string { return "The provided URL is not valid."; },
          [](const FileDoesNotExist&) -> std::string {
            return "The specified file does not exist.";
          },
          [](const CannotCreateDirectory& c) -> std::string {
            return "Cannot create directory at " + c.path + ".";
          },
          [](const HttpError& c) -> std::string {
            return "HTTP error: " + std::to_string(c.responseCode);
          },
          [](const ConnectionError&) -> std::string { return "Error establishing connection."; },
          [](const TransferError&) -> std::string { return "Error during file transfer."; },
          [](const UnknownError&) -> std::string {
            return "An unknown error occurred while trying to run the operation.";
          },
          [](const Cancelled&) -> std::string { return "The transfer was cancelled."; },
          [](const ChecksumMismatch&) -> std::string {
            return "The downloaded file does not match its checksum.";
          },
          [](const OffsetMismatch& c) -> std::string {
            return "The server's upload offset " + std::to_string(c.server) + " is not " +
                   std::to_string(c.expected) + ".";
          },
      },
      *value_);
}

// The reference points into the shared payload, or at noCause, so a payload's cause is valid only
// while some copy of the exception lives. The lambdas spell out a reference return type because a
// deduced one would return a copy and leave the result dangling. A new case with a cause needs its
// own lambda, or the generic one reports it as having none.
const MEVFLTRException::Cause& MEVFLTRException::cause() const {
  return std::visit(Overloaded{
                        [](const FileDoesNotExist& c) -> const Cause& { return c.cause; },
                        [](const CannotCreateDirectory& c) -> const Cause& { return c.cause; },
                        [](const ConnectionError& c) -> const Cause& { return c.cause; },
                        [](const TransferError& c) -> const Cause& { return c.cause; },
                        [](const UnknownError& c) -> const Cause& { return c.cause; },
                        [](const auto&) -> const Cause& { return noCause; },
                    },
                    *value_);
}

std::string MEVFLTRException::domain() const {
  return "MEVFileTransferLib.MEVFLTRException";
}

// Only the case index varies here: httpError is index 5 whether its status is 404 or 500, so both
// give the same text. Reordering the variant changes it.
std::string MEVFLTRException::localizedDescription() const {
  return platform::genericLocalizedDescription("MEVFLTRException", code());
}

bool MEVFLTRException::equals(const platform::ErrorBase& other) const {
  const auto* that = dynamic_cast<const MEVFLTRException*>(&other);
  if (!that) return false;
  if (!isCanonicallyEquivalent(description(), that->description())) return false;
  const Cause& mine = cause();
  const Cause& theirs = that->cause();
  // Past this test both sides have a cause or neither has, so checking one is enough before both
  // are dereferenced.
  if (mine.has_value() != theirs.has_value()) return false;
  return !mine ||
         isCanonicallyEquivalent(mine->localizedDescription(), theirs->localizedDescription());
}

}  // namespace mev
