/*
 * Checks the networking value types and mapping functions directly, without a server or a session.
 * It covers header fields and timeouts of requests, header look-up in responses, the request that
 * follows a redirect, and the translation of curl results into URL-loading errors. Most tests walk
 * a table of inputs and expected results, with SCOPED_TRACE naming the row that failed. They share
 * no state, so their order does not matter.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "mev/platform/net/HTTPURLResponse.h"
#include "mev/platform/net/RedirectRequest.h"
#include "mev/platform/net/URLError.h"
#include "mev/platform/net/URLRequest.h"

namespace mev::platform::net {
namespace {

// The text must parse, because the result is dereferenced without a check.
URL url(const std::string& text) {
  return *URL::parse(text);
}

TEST(URLRequestTest, HeaderFieldsIgnoreCaseAndKeepTheirOrder) {
  URLRequest request(url("http://h/x"));
  request.setValue("1", "X-One");
  request.setValue("text/plain", "Content-Type");
  // Setting a field under another spelling replaces the value in place: the entry stays at index 1
  // and keeps the name "Content-Type", now with "text/csv".
  request.setValue("text/csv", "content-type");
  request.setValue("2", "X-Two");

  EXPECT_EQ(request.value("CONTENT-TYPE"), "text/csv");
  ASSERT_EQ(request.allHTTPHeaderFields().size(), 3u);
  EXPECT_EQ(request.allHTTPHeaderFields()[1],
            std::make_pair(std::string("Content-Type"), std::string("text/csv")));
  // Passing nullopt removes the field, again whatever its case, which takes the count from 3 to 2.
  request.setValue(std::nullopt, "x-one");
  EXPECT_FALSE(request.value("X-One"));
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 2u);
  EXPECT_EQ(request.httpMethod, "GET");
}

TEST(URLRequestTest, NonPositiveTimeoutMeansTheDefault) {
  for (double timeout : {0.0, -5.0}) {
    SCOPED_TRACE(timeout);
    EXPECT_EQ(URLRequest(url("http://h/"), 0, timeout).effectiveTimeoutInterval(), 60.0);
  }
  // A positive interval is kept as it is, fractions included.
  EXPECT_EQ(URLRequest(url("http://h/"), 0, 1.5).effectiveTimeoutInterval(), 1.5);
}

TEST(HTTPURLResponseTest, ContentLengthIsKnownOnlyWhenValid) {
  struct Case {
    const char* value;
    std::int64_t expected;
  };
  // -1 means that the length is unknown, so a real length of 0 must stay distinct from it. "12abc"
  // has to be rejected as a whole, not read as 12. The lower-case name also shows that the look-up
  // ignores case.
  for (const auto& c :
       {Case{"42", 42}, Case{"0", 0}, Case{"-1", -1}, Case{"12abc", -1}, Case{"", -1}}) {
    SCOPED_TRACE(c.value);
    HTTPURLResponse response(url("http://h/"), 200, {{"content-length", c.value}});
    EXPECT_EQ(response.expectedContentLength(), c.expected);
  }
  EXPECT_EQ(HTTPURLResponse(url("http://h/"), 200, {}).expectedContentLength(), -1);
}

TEST(HTTPURLResponseTest, DuplicateFieldsJoinInTheMap) {
  // The two cookie fields differ only in case, so three fields become two entries. The first
  // spelling names the entry, and the values are joined with a comma and a blank in order of
  // arrival.
  HTTPURLResponse response(url("http://h/"), 200,
                           {{"Set-Cookie", "a=1"}, {"X", "y"}, {"set-cookie", "b=2"}});
  auto fields = response.allHeaderFields();
  EXPECT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields.at("Set-Cookie"), "a=1, b=2");
  EXPECT_EQ(response.value("SET-COOKIE"), "a=1, b=2");
  EXPECT_FALSE(response.value("Missing"));
}

TEST(RedirectRequestTest, LocationResolvesAgainstTheCurrentURL) {
  struct Case {
    const char* current;
    const char* location;
    const char* expected;
  };
  // "../c" against /a/b drops "b", climbs from /a/ to the root and gives /c. "?q=2" keeps the path
  // and replaces the query, while "//other:81/x" keeps only the scheme. The scheme is lower-cased,
  // a step from https to http is allowed, and %20 stays encoded.
  const Case cases[] = {
      {"http://h/a/b", "../c", "http://h/c"},
      {"http://h/a/b?q=1", "?q=2", "http://h/a/b?q=2"},
      {"http://h/a", "//other:81/x", "http://other:81/x"},
      {"https://h/a", "HTTP://h2/", "http://h2/"},
      {"http://h/a", "/p%20q", "http://h/p%20q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto next = redirectRequest(URLRequest(url(c.current)), 302, c.location);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->url.absoluteString(), c.expected);
  }
}

TEST(RedirectRequestTest, BadTargetsFail) {
  struct Case {
    const char* location;
    URLErrorCode expected;
  };
  // The first two are well-formed URLs with a scheme that is not followed; the last has a raw
  // blank and is no URL, hence the different code.
  for (const auto& c : {Case{"ftp://h/x", URLErrorCode::unsupportedURL},
                        Case{"mailto:a@b", URLErrorCode::unsupportedURL},
                        Case{"http://h/a b", URLErrorCode::badURL}}) {
    SCOPED_TRACE(c.location);
    auto next = redirectRequest(URLRequest(url("http://h/")), 301, c.location);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().code(), static_cast<std::int64_t>(c.expected));
  }
}

TEST(RedirectRequestTest, RedirectStatuses) {
  for (int status : {301, 302, 303, 307, 308}) EXPECT_TRUE(isRedirectStatus(status)) << status;
  // These include statuses from 300 to 399, so a plain range check would not pass.
  for (int status : {200, 300, 304, 305, 306, 399})
    EXPECT_FALSE(isRedirectStatus(status)) << status;
}

TEST(URLErrorTest, CurlResultsMapToURLLoadingCodes) {
  struct Case {
    CURLcode curl;
    // In this table the errno decides only for CURLE_COULDNT_CONNECT: ECONNREFUSED blames the
    // host, while ENETUNREACH and ENETDOWN mean that there is no network.
    int osErrno;
    URLErrorCode expected;
  };
  // Two rows come from callbacks rather than the network: curl reports CURLE_WRITE_ERROR when the
  // write callback does not take the data, and CURLE_ABORTED_BY_CALLBACK when a callback stops the
  // transfer. The last row shows a result without a closer match becoming unknown.
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, URLErrorCode::cannotFindHost},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, URLErrorCode::cannotConnectToHost},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, URLErrorCode::notConnectedToInternet},
      {CURLE_COULDNT_CONNECT, ENETDOWN, URLErrorCode::notConnectedToInternet},
      {CURLE_OPERATION_TIMEDOUT, 0, URLErrorCode::timedOut},
      {CURLE_PARTIAL_FILE, 0, URLErrorCode::networkConnectionLost},
      {CURLE_RECV_ERROR, ECONNRESET, URLErrorCode::networkConnectionLost},
      {CURLE_SEND_ERROR, EPIPE, URLErrorCode::networkConnectionLost},
      {CURLE_GOT_NOTHING, 0, URLErrorCode::networkConnectionLost},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, URLErrorCode::unsupportedURL},
      {CURLE_URL_MALFORMAT, 0, URLErrorCode::badURL},
      {CURLE_TOO_MANY_REDIRECTS, 0, URLErrorCode::httpTooManyRedirects},
      {CURLE_PEER_FAILED_VERIFICATION, 0, URLErrorCode::serverCertificateUntrusted},
      {CURLE_SSL_CONNECT_ERROR, 0, URLErrorCode::secureConnectionFailed},
      {CURLE_WRITE_ERROR, 0, URLErrorCode::cannotWriteToFile},
      {CURLE_ABORTED_BY_CALLBACK, 0, URLErrorCode::cancelled},
      {CURLE_OUT_OF_MEMORY, 0, URLErrorCode::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.curl));
    EXPECT_EQ(urlErrorCodeForCurlResult(c.curl, c.osErrno), c.expected);
  }
}

TEST(URLErrorTest, ErrorsCarryDomainCodeAndEnglishDescription) {
  auto error = urlError(URLErrorCode::networkConnectionLost);
  EXPECT_EQ(error.domain(), urlErrorDomain);
  // The number itself is checked instead of the enumerator, so renumbering the enum would fail
  // here.
  EXPECT_EQ(error.code(), -1005);
  EXPECT_EQ(error.localizedDescription(), "The network connection was lost.");
  EXPECT_EQ(urlErrorDescription(URLErrorCode::notConnectedToInternet),
            "The Internet connection appears to be offline.");
}

}  // namespace
}  // namespace mev::platform::net
