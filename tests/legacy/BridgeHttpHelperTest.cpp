/*
 * Checks the path of a bridge HTTP call up to the point of sending; nothing here goes over the
 * network. A builder takes the URL, method and parameters and yields a request, which then takes
 * headers, a body and a timeout. Cookies from a response are kept in an InstanceConfiguration and
 * reach later requests built with the same one. The last tests cover how log values become one
 * line and how the configuration's logger filters by level.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mev/platform/bridge/BridgeHttpHelper.h"
#include "mev/platform/bridge/BridgeHttpRequestBuilder.h"
#include "mev/platform/bridge/BridgeLogger.h"
#include "mev/platform/bridge/InstanceConfiguration.h"

namespace mev::platform::bridge {
namespace {

std::string text(const Data& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Runs the builder through its whole sequence for tests that only need the finished request. The
// URL has to be set before the parameters, which are refused without one. With no configuration
// given, the request gets no stored cookies.
BridgeHttpRequest built(const std::string& url, const JsObject& params = {},
                        std::shared_ptr<InstanceConfiguration> config = nullptr) {
  BridgeHttpRequestBuilder builder(std::move(config));
  EXPECT_TRUE(builder.setUrl(url).has_value()) << url;
  builder.setMethod("PUT");
  EXPECT_TRUE(builder.setUrlParams(params, true).has_value());
  builder.openConnection();
  auto request = builder.build();
  EXPECT_TRUE(request.has_value());
  return *request;
}

TEST(BridgeHttpRequestBuilder, RefusesTextsThatAreNoHttpUrl) {
  for (const char* url : {"", "a b", "h.test/f", "/f", "ftp://h.test/f", "file:///etc/passwd",
                          "http:///f", "mailto:a@h.test"}) {
    SCOPED_TRACE(url);
    BridgeHttpRequestBuilder builder;
    auto set = builder.setUrl(url);
    // Must stop here if the URL was accepted, because there would be no error to read below.
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().domain(), urlErrorDomain);
    EXPECT_EQ(set.error().code(), static_cast<std::int64_t>(URLErrorCode::badURL));
    // A refused URL leaves the builder without one, so it cannot build a request either.
    EXPECT_FALSE(builder.build().has_value());
  }
  for (const char* url : {"http://h.test/f", "HTTPS://h.test:8443/f?x=1#top", "http://127.0.0.1"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(BridgeHttpRequestBuilder().setUrl(url).has_value());
  }
}

TEST(BridgeHttpRequestBuilder, AddsEncodedParametersAfterTheQuery) {
  struct Case {
    const char* name;
    std::string url;
    JsObject params;
    std::string expected;
  };
  // Parameters follow the order of their keys, not of writing: b then a gives "a=1&b=2". They join
  // an existing query with "&", start one with "?", and go straight after an empty "?". Names and
  // values are escaped so that "&", "=", "+" and "#" cannot split them. A list repeats its name
  // per element, and an object is sent as its escaped JSON text.
  const Case cases[] = {
      {"no parameters", "http://h.test/f?x=1", {}, "http://h.test/f?x=1"},
      {"strings in key order",
       "http://h.test/f",
       {{"b", "2"}, {"a", "1"}},
       "http://h.test/f?a=1&b=2"},
      {"after the query, before the fragment",
       "http://h.test/f?x=1#frag",
       {{"a", "1"}},
       "http://h.test/f?x=1&a=1#frag"},
      {"after an empty query", "http://h.test/f?", {{"a", "1"}}, "http://h.test/f?a=1"},
      {"separators stay inside",
       "http://h.test/f",
       {{"k&=+#", "a b&c=d+e#f%"}},
       "http://h.test/f?k%26%3D%2B%23=a%20b%26c%3Dd%2Be%23f%25"},
      {"non-ASCII", "http://h.test/f", {{"q", "é"}}, "http://h.test/f?q=%C3%A9"},
      {"list: one item per element",
       "http://h.test/f",
       {{"t", JsArray{"u", "v", 3}}},
       "http://h.test/f?t=u&t=v&t=3"},
      {"other values as their text",
       "http://h.test/f",
       {{"i", 4}, {"r", 1.5}, {"b", true}, {"n", nullptr}, {"o", JsObject{{"k", 1}}}},
       "http://h.test/f?b=true&i=4&n=null&o=%7B%22k%22:1%7D&r=1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = built(c.url, c.params);
    EXPECT_EQ(request.getUrlRequest().url.absoluteString(), c.expected);
    EXPECT_EQ(request.getUrlRequest().httpMethod, "PUT");
  }
}

TEST(BridgeHttpRequestBuilder, UnencodedParametersMustStillMakeAUrl) {
  BridgeHttpRequestBuilder builder;
  ASSERT_TRUE(builder.setUrl("http://h.test/f").has_value());
  // With false the text goes in as it stands, so "%41" stays; encoding would have turned its "%"
  // into "%25".
  EXPECT_TRUE(builder.setUrlParams({{"a", "%41"}}, false).has_value());
  EXPECT_EQ(builder.build()->getUrlRequest().url.absoluteString(), "http://h.test/f?a=%41");
  // An unescaped space would make the whole text no URL, so the call fails instead of leaving that
  // to build().
  EXPECT_FALSE(builder.setUrlParams({{"a", "b c"}}, false).has_value());
  // Without a URL there is nothing to add the parameters to.
  EXPECT_FALSE(BridgeHttpRequestBuilder().setUrlParams({{"a", "1"}}, true).has_value());
}

TEST(BridgeHttpRequest, HeaderValuesBecomeTextAndUnsafeFieldsAreLeftOut) {
  auto request = built("http://h.test/f");
  // Numbers and booleans become their text, and list elements are joined with ", ". Null sets no
  // field. A value with a line break is dropped whole, as the rest of it would be read as a header
  // line of its own, and so are names that are empty or hold a space or colon.
  request.setRequestHeaders({{"Accept", "text/plain"},
                             {"X-Int", 4},
                             {"X-Real", 0.5},
                             {"X-Flag", false},
                             {"X-List", JsArray{"a", 1}},
                             {"X-Null", nullptr},
                             {"X-Inject", "v\r\nHost: other.test"},
                             {"X-Lf", "v\nw"},
                             {"Bad Name", "v"},
                             {"Bad:Name", "v"},
                             {"", "v"}});
  request.setRequestHeaders({{"accept", "application/json"}});  // replaces, whatever the case
  const net::URLRequest::HeaderFields expected{{"Accept", "application/json"},
                                               {"X-Flag", "false"},
                                               {"X-Int", "4"},
                                               {"X-List", "a, 1"},
                                               {"X-Real", "0.5"}};
  EXPECT_EQ(request.getUrlRequest().allHTTPHeaderFields(), expected);
  request.setTimeout(1.5);
  EXPECT_EQ(request.getUrlRequest().timeoutInterval, 1.5);
}

TEST(BridgeHttpRequest, BodyIsTextOrJson) {
  struct Case {
    const char* name;
    JsValue body;
    JsObject headers;
    std::string expectedBody;
    std::optional<std::string> expectedType;
  };
  // A string is sent as it is and gets no Content-Type. Everything else, a bare number or null
  // included, is written as JSON and gets "application/json" unless the caller already named a
  // type, in whatever case.
  const Case cases[] = {
      {"string as UTF-8, no type added", "héllo {}", {}, "héllo {}", std::nullopt},
      {"string keeps the caller's type", "a=1", {{"Content-Type", "text/csv"}}, "a=1", "text/csv"},
      {"object as JSON",
       JsObject{{"a", JsArray{1, 2.5, "x"}}, {"b", nullptr}},
       {},
       R"({"a":[1,2.5,"x"],"b":null})",
       "application/json"},
      {"list as JSON", JsArray{true, false}, {}, "[true,false]", "application/json"},
      {"number as JSON", 42, {}, "42", "application/json"},
      {"null as JSON", nullptr, {}, "null", "application/json"},
      {"JSON keeps the caller's type", JsObject{}, {{"content-type", "text/x"}}, "{}", "text/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = built("http://h.test/f");
    // Headers go in before the body, so that the JSON cases find the caller's type in place and
    // have to leave it alone.
    request.setRequestHeaders(c.headers);
    ASSERT_TRUE(request.setRequestBody(c.body).has_value());
    // The body is dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(request.getUrlRequest().httpBody.has_value());
    EXPECT_EQ(text(*request.getUrlRequest().httpBody), c.expectedBody);
    EXPECT_EQ(request.getUrlRequest().value("Content-Type"), c.expectedType);
  }
}

TEST(BridgeHttpHelper, StoredCookiesGoWithLaterRequestsOfTheSameConfiguration) {
  auto config = std::make_shared<InstanceConfiguration>();
  // The field name appears twice because each Set-Cookie field carries one cookie; both must be
  // kept, not just the last.
  net::HTTPURLResponse response(*URL::parse("http://h.test/login"), 200,
                                {{"Set-Cookie", "sid=abc"}, {"Set-Cookie", "lang=en"}});
  BridgeHttpHelper::setCookiesFromResponse(response, nullptr);  // nowhere to keep them
  BridgeHttpHelper::setCookiesFromResponse(response, config);
  EXPECT_EQ(built("http://h.test/data", {}, config).getUrlRequest().value("Cookie"),
            "sid=abc; lang=en");
  // A request built without the configuration sees none of its cookies, so they are not shared
  // through global state.
  EXPECT_EQ(built("http://h.test/data").getUrlRequest().value("Cookie"), std::nullopt);
  EXPECT_EQ(built("http://other.test/", {}, config).getUrlRequest().value("Cookie"), std::nullopt);
  // The caller's own Cookie field wins.
  auto request = built("http://h.test/data", {}, config);
  // The stored cookies are already in the built request, and setting the field replaces them
  // instead of adding to them.
  request.setRequestHeaders({{"Cookie", "mine=1"}});
  EXPECT_EQ(request.getUrlRequest().value("Cookie"), "mine=1");
}

TEST(BridgeLogger, JoinsValuesWithSingleSpacesAndEndsTheLine) {
  auto response = std::make_shared<const net::HTTPURLResponse>(
      *URL::parse("http://h.test/x"), 404, net::HTTPURLResponse::HeaderFields{});
  AnyError error = Error::url(URLErrorCode::timedOut, "The request timed out.");
  EXPECT_EQ(BridgeLogger::line({"Downloaded", URL::fileURL("/C/a b")}),
            "Downloaded file:///C/a%20b\n");
  // An empty optional prints as "nil", so a log line keeps a place for each value even when one is
  // absent.
  EXPECT_EQ(BridgeLogger::line({"Error", std::optional<URL>(), response, error}),
            "Error nil <HTTPURLResponse 404 http://h.test/x> <Error MEVURLErrorDomain -1001: The "
            "request timed out.>\n");
  // An empty text still counts as a value, so its separating space remains at the start of the
  // line.
  EXPECT_EQ(BridgeLogger::line({"", "a"}), " a\n");
  EXPECT_EQ(BridgeLogger::line({}), "\n");
}

TEST(BridgeLogger, PrintsOneLineAtItsLevelThroughTheBridgesLogger) {
  std::vector<std::string> lines;
  // The sink writes into the vector by reference, so the vector is declared first and outlives the
  // logger.
  auto logger = std::make_shared<const Logger>(
      LogLevel::info, "host", [&lines](std::string_view line) { lines.emplace_back(line); });
  AnyError error = Error::url(URLErrorCode::badServerResponse, "first\nsecond");
  InstanceConfiguration config(logger);
  // Debug lies below the logger's level of info, so this line must not reach the sink.
  config.logger().print(LogLevel::debug, {"step"});
  config.logger().print(LogLevel::info, {"Error", std::optional<URL>(), error});
  // The line break inside the message is written as a backslash and "n", so that one call always
  // makes one line of output.
  EXPECT_EQ(lines, std::vector<std::string>{"host: info: Error nil <Error MEVURLErrorDomain -1011: "
                                            "first\\nsecond>\n"});
  // Without a logger nothing is written.
  InstanceConfiguration().logger().print(LogLevel::error, {"lost"});
  // Still the one line from before: the message to the configuration without a logger went
  // nowhere.
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace mev::platform::bridge
