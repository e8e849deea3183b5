/*
 * Checks that query items set on URL components are encoded so that a form decoder gets the same
 * names and values back, and that the other parts of the URL stay as they were. The tests parse a
 * URL, take its components, usually set new items, rebuild the URL and compare it.
 */
#include "mev/platform/foundation/URLComponents.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mev/platform/foundation/PercentEncoding.h"

namespace mev::platform {
namespace {

using Items = std::vector<URLComponents::QueryItem>;

/// Reads a query back as an HTML form does: split at "&" and the first "=", "+" as a blank, then
/// percent-decoding.
Items formDecoded(std::string_view query) {
  auto decode = [](std::string_view part) {
    std::string text(part);
    // Blanks are restored before percent-decoding; in the other order a "+" that came from "%2B"
    // would turn into a blank too.
    for (char& c : text) {
      if (c == '+') c = ' ';
    }
    return removingPercentEncoding(text).value_or("<malformed>");
  };
  Items items;
  while (!query.empty()) {
    std::string_view item = query.substr(0, query.find('&'));
    // The extra 1 drops the "&"; the last item has none, and min keeps the removal within the
    // text.
    query.remove_prefix(std::min(query.size(), item.size() + 1));
    std::size_t equals = item.find('=');
    items.emplace_back(decode(item.substr(0, equals)),
                       equals == std::string_view::npos ? "" : decode(item.substr(equals + 1)));
  }
  return items;
}

// The text must parse as a URL, because the result is dereferenced unchecked.
URL urlWithQuery(std::string_view text, const Items& items) {
  std::optional<URLComponents> components = URLComponents::from(*URL::parse(text));
  EXPECT_TRUE(components.has_value());
  components->setQueryItems(items);
  std::optional<URL> url = components->url();
  EXPECT_TRUE(url.has_value());
  return url.value_or(URL::fileURL("/"));
}

TEST(URLComponentsQueryItems, EachItemReadsBackUnchanged) {
  // Repeated names must keep their order and number, and the literal "%20" in a value must come
  // back as those three characters, not as a blank.
  const Items cases[] = {
      {{"q", "a b"}},
      {{"plus", "1+1=2"}, {"amp", "x&y"}, {"hash", "#frag"}},
      {{"a", "1"}, {"a", "2"}, {"b c", "x&y"}},
      {{"empty", ""}, {"", "nameless"}},
      {{"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC%20"}},
      {{"slash/question?", "colon:at@"}},
  };
  for (const Items& items : cases) {
    SCOPED_TRACE(items.front().first);
    URL url = urlWithQuery("https://h/p", items);
    ASSERT_TRUE(url.query().has_value());
    EXPECT_EQ(formDecoded(*url.query()), items);
    EXPECT_EQ(url.path(), "/p");
    EXPECT_EQ(url.host(), "h");
  }
}

TEST(URLComponentsQueryItems, EncodingOfSeparatorsAndBlanks) {
  URL url = urlWithQuery("https://h/p", {{"q", "a b+c&d=e#"}, {"k", "v"}});
  EXPECT_EQ(url.absoluteString(), "https://h/p?q=a%20b%2Bc%26d%3De%23&k=v");
}

TEST(URLComponentsQueryItems, ReplaceTheWholeQueryAndKeepTheRest) {
  EXPECT_EQ(urlWithQuery("http://u:p@h:81/a/b?x=1#top", {{"q", "1"}}).absoluteString(),
            "http://u:p@h:81/a/b?q=1#top");
  EXPECT_EQ(urlWithQuery("http://h?x=1", {{"q", "1"}}).absoluteString(), "http://h?q=1");
  // With no items the "?" goes as well.
  EXPECT_EQ(urlWithQuery("http://h/?x=1", {}).absoluteString(), "http://h/");
}

// Without a call to setQueryItems, existing escapes such as "%20" must be neither decoded nor
// encoded a second time.
TEST(URLComponentsQueryItems, UnchangedComponentsRebuildTheSameURL) {
  for (std::string_view text : {"https://h/p?x=1&y=%20#f", "file:///C/a%20b/", "http://h"}) {
    SCOPED_TRACE(text);
    std::optional<URLComponents> components = URLComponents::from(*URL::parse(text));
    ASSERT_TRUE(components.has_value());
    EXPECT_EQ(components->url(), URL::parse(text));
  }
}

}  // namespace
}  // namespace mev::platform
