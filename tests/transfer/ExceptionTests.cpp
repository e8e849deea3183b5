/*
 * Checks the transfer library's exception and result types as plain values, without a server or
 * files. Nearly all the tests are tables: a loop runs the rows through the same expectations, with
 * the row's name attached to any failure. They cover the texts an exception gives, what counts as
 * equal, the text comparison behind that equality, and the mapping of platform errors to exception
 * cases. Case positions tie the tests together, since code() and value().index() are both compared
 * with bare numbers, so reordering the cases breaks several tests at once.
 */
#include <gtest/gtest.h>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRCanonicalText.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRExceptionsMapper.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferResult.h"
#include "mev/platform/foundation/Error.h"

namespace mev {
namespace {

using platform::AnyError;
using platform::Error;
using platform::FileErrorCode;
using platform::URLErrorCode;
using E = MEVFLTRException;

/// An error type of the URL-loading domain that is not the platform's own error.
class ForeignURLError final : public platform::ErrorBase {
 public:
  // Same domain as the platform's URL errors, so only the concrete type tells the two apart. The
  // mapping test uses this to show that the domain text alone does not bring an error into case 6.
  std::string domain() const override { return std::string(platform::urlErrorDomain); }
  std::int64_t code() const override { return -1001; }
  std::string localizedDescription() const override { return "foreign"; }
  // Compares identity, not content: two instances with the same domain, code and text are still
  // different. An error passed along as a cause therefore matches only if it is this very object.
  bool equals(const ErrorBase& other) const override { return &other == this; }
};

TEST(MEVFLTRExceptionTest, DescriptionsAreTheFixedTexts) {
  struct Case {
    const char* name;
    E exception;
    std::string text;
  };
  // Only some payloads reach the text. The path given to invalidPath is left out,
  // cannotCreateDirectory puts its path in, and httpError shows the status but neither body nor
  // headers. Statuses are printed as they are, even 0 and -1.
  const Case cases[] = {
      {"invalidPath", E::invalidPath("/x"), "The provided path is either null or empty."},
      {"emptyURL", E::emptyURL(), "The provided URL is either null or empty."},
      {"invalidURL", E::invalidURL("ftp://h"), "The provided URL is not valid."},
      {"fileDoesNotExist", E::fileDoesNotExist(), "The specified file does not exist."},
      {"cannotCreateDirectory", E::cannotCreateDirectory("/var/a/b"),
       "Cannot create directory at /var/a/b."},
      {"httpError 404", E::httpError(404, "body", E::Headers{{"A", "1"}}), "HTTP error: 404"},
      {"httpError 0", E::httpError(0), "HTTP error: 0"},
      {"httpError -1", E::httpError(-1), "HTTP error: -1"},
      {"connectionError", E::connectionError(), "Error establishing connection."},
      {"transferError", E::transferError(), "Error during file transfer."},
      {"unknownError", E::unknownError(),
       "An unknown error occurred while trying to run the operation."},
  };
  for (const auto& c : cases) {
    // Adds the row's name to failure messages. EXPECT does not stop the loop, so one run reports
    // every failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.exception.description(), c.text);
  }
}

TEST(MEVFLTRExceptionTest, HasOnlyTheGenericLocalizedDescription) {
  AnyError failure = E::httpError(404);
  // Seen as a general error, the exception gives the platform's generic text, built from its type
  // name and code 5. The "HTTP error: 404" text is reachable only through description().
  EXPECT_EQ(failure.localizedDescription(),
            platform::genericLocalizedDescription("MEVFLTRException", 5));
  EXPECT_NE(failure.localizedDescription(), "HTTP error: 404");
  // The code is the position of the case, from 0 for invalidPath to 8 for unknownError. It is not
  // the HTTP status: httpError(404) above has code 5.
  EXPECT_EQ(E::invalidPath().code(), 0);
  EXPECT_EQ(E::unknownError().code(), 8);
}

TEST(MEVFLTRExceptionTest, EqualityComparesTextsAndCauseDescriptions) {
  // timedOut and sameText differ in domain and code but share their text. The row that pairs them
  // as causes shows that a cause counts only by its description.
  AnyError timedOut = Error::url(URLErrorCode::timedOut, "The request timed out.");
  AnyError sameText = Error::file(FileErrorCode::readUnknown, "The request timed out.");
  AnyError other = Error::url(URLErrorCode::cannotFindHost, "Host not found.");
  struct Case {
    const char* name;
    E a;
    E b;
    bool equal;
  };
  const Case cases[] = {
      {"invalidPath, different paths", E::invalidPath("/a"), E::invalidPath("/b"), true},
      {"invalidPath vs emptyURL", E::invalidPath(), E::emptyURL(), false},
      {"httpError 500, different bodies and headers", E::httpError(500, "x"),
       E::httpError(500, "y", E::Headers{{"A", "1"}}), true},
      {"httpError 500 vs 501", E::httpError(500), E::httpError(501), false},
      {"connectionError without vs with cause", E::connectionError(), E::connectionError(timedOut),
       false},
      {"unknownError, causes with the same description", E::unknownError(timedOut),
       E::unknownError(sameText), true},
      {"unknownError, causes with different descriptions", E::unknownError(timedOut),
       E::unknownError(other), false},
      {"cannotCreateDirectory, different paths", E::cannotCreateDirectory("/a"),
       E::cannotCreateDirectory("/b"), false},
      {"cannotCreateDirectory, composed vs decomposed path", E::cannotCreateDirectory("/caf\u00E9"),
       E::cannotCreateDirectory("/cafe\u0301"), true},
      {"transferError vs unknownError, same cause", E::transferError(timedOut),
       E::unknownError(timedOut), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Equality must hold in both directions, and must give the same answer once both sides are
    // wrapped in AnyError.
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(AnyError(c.a) == AnyError(c.b), c.equal);
  }
  EXPECT_FALSE(AnyError(E::transferError()) == timedOut);
}

TEST(MEVFLTRExceptionTest, CanonicalEquivalence) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  // Canonical equivalence ignores how a character is composed: U+00E9 equals "e" plus U+0301, and
  // one Hangul syllable equals its three jamo. Marks of different combining classes may come in
  // either order, so U+0323 (220) and U+0301 (230) can be swapped. The "fi" ligature U+FB01 has
  // only a compatibility decomposition and stays different. Text that is not valid UTF-8 falls
  // back to its bytes.
  const Case cases[] = {
      {"identical", "abc", "abc", true},
      {"ASCII differs", "abc", "abd", false},
      {"case differs", "a", "A", false},
      {"precomposed vs combining", "\u00E9", "e\u0301", true},
      {"mark order normalised", "a\u0323\u0301", "a\u0301\u0323", true},
      {"Hangul syllable vs jamo", "\uD55C", "\u1112\u1161\u11AB", true},
      // U+10EFD (class 220, Unicode 15) goes before U+0301 (230).
      {"mark newer than Unicode 14 reordered", "a\u0301\U00010EFD", "a\U00010EFD\u0301", true},
      {"compatibility forms are not canonical", "\uFB01", "fi", false},
      {"invalid UTF-8 compared as bytes", "\xFF", "\xFE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isCanonicallyEquivalent(c.a, c.b), c.equal);
  }
}

TEST(MEVFLTRExceptionTest, MappingRules) {
  AnyError missing = Error::file(FileErrorCode::noSuchFile, "The file 'a' doesn't exist.");
  AnyError denied = Error::file(FileErrorCode::readNoPermission, "Permission denied.");
  AnyError timedOut = Error::url(URLErrorCode::timedOut, "The request timed out.");
  AnyError offline = Error::url(URLErrorCode::notConnectedToInternet, "Offline.");
  AnyError noHost = Error::url(URLErrorCode::cannotFindHost, "No host.");
  AnyError lost = Error::url(URLErrorCode::networkConnectionLost, "Lost.");
  AnyError foreign = ForeignURLError();
  AnyError elsewhere = Error("SomeDomain", 4, "Something else.");
  struct Case {
    const char* name;
    AnyError input;
    std::size_t caseIndex;
  };
  // A missing file gets its own case, 3, and the denied permission falls to 8, the code of
  // unknownError. Timed out and offline go to 6, while the other URL-domain errors here, the
  // foreign one included, go to 7. The error from another domain also ends at 8.
  const Case cases[] = {
      {"missing file", missing, 3},
      {"denied permission", denied, 8},
      {"timed out", timedOut, 6},
      {"offline", offline, 6},
      {"host not found", noHost, 7},
      {"connection lost", lost, 7},
      {"foreign URL-domain error", foreign, 7},
      {"another domain, code 4", elsewhere, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    E mapped = mapErrorToMEVFLTRException(c.input);
    EXPECT_EQ(mapped.value().index(), c.caseIndex);
    // ASSERT rather than EXPECT, because the next line dereferences the optional. Whichever case
    // is chosen, the original error must survive as the cause.
    ASSERT_TRUE(mapped.cause().has_value());
    EXPECT_TRUE(*mapped.cause() == c.input);
  }
}

TEST(MEVFLTRExceptionTest, MappingAnExceptionKeepsItWhole) {
  E http = E::httpError(404, "gone", E::Headers{{"X", "1"}});
  E mapped = mapErrorToMEVFLTRException(http);
  // The payload is read field by field because == would not notice a loss: two httpError values
  // with the same status are equal even when bodies and headers differ.
  const auto* payload = mapped.payload<E::HttpError>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->responseCode, 404);
  EXPECT_EQ(payload->responseBody, "gone");
  EXPECT_EQ(payload->headers, (E::Headers{{"X", "1"}}));
}

TEST(MEVFLTRTransferResultTest, Equality) {
  using R = MEVFLTRTransferResult;
  MEVFLTRTransferComplete::Headers ab;
  // Inserted in the opposite order to the literal it is compared with below, so equality must not
  // depend on insertion order.
  ab.emplace("b", "2");
  ab.emplace("a", "1");
  EXPECT_NE(R::ongoing({5, 5, true}), R::complete({5, 200}));
  EXPECT_EQ(R::complete({5, 200, std::nullopt, ab}),
            R::complete({5, 200, std::nullopt, {{"a", "1"}, {"b", "2"}}}));
  // A missing body and an empty body are different results. In the same way, a total of -1 below
  // is compared as an ordinary value, equal only to another -1.
  EXPECT_NE(R::complete({5, 200, std::nullopt}), R::complete({5, 200, ""}));
  EXPECT_NE(R::ongoing({5, -1, true}), R::ongoing({5, 5, true}));
  EXPECT_EQ(R::ongoing({5, -1, true}), R::ongoing({5, -1, true}));
}

}  // namespace
}  // namespace mev
