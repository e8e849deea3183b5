/*
 * Checks how Set-Cookie texts become cookies and which requests get them back. HTTPCookie::parse
 * turns one text, the URL it came from, the time and the public suffix list into a cookie or
 * nothing. CookieStore keeps such cookies, replaces and expires them, and builds the Cookie header
 * for a URL. Most tests hand the store a clock of their own, so that expiry can be worked out
 * exactly and does not depend on when they run.
 */
#include "mev/platform/bridge/CookieStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mev::platform::bridge {
namespace {

// Dereferences the result directly, so pass only texts that parse.
URL url(const char* text) {
  return *URL::parse(text);
}

TEST(HTTPCookie, AttributesFollowTheResponse) {
  // Max-Age counts from this time: 60 gives an expiry of 1060. Expires is absolute and does not
  // depend on it.
  constexpr double now = 1000;
  struct Case {
    const char* name;
    const char* setCookie;
    const char* from;
    std::optional<HTTPCookie> expected;
  };
  // Without a usable Path the default is the directory of the request path: "/x/y" gives "/x".
  // Domain only ever widens a cookie from the host to a parent domain. If it names another site, a
  // single label, a public suffix or part of an IP address, it is ignored and the cookie stays
  // host-only; the cookie itself is not lost. Hosts are stored in lower case and without a leading
  // dot. Max-Age beats Expires wherever it stands, and a negative one gives the expiry 0, long
  // past.
  const Case cases[] = {
      {"plain: host-only, directory of the request path", "a=1", "http://Sub.H.test/x/y",
       HTTPCookie{"a", "1", "sub.h.test", true, "/x", false, std::nullopt}},
      {"blanks trimmed, value may hold '='", " a = b=c ; Path=/p ", "http://h.test/",
       HTTPCookie{"a", "b=c", "h.test", true, "/p", false, std::nullopt}},
      {"path not starting with / gives the default", "a=1; Path=p", "http://h.test/d/e",
       HTTPCookie{"a", "1", "h.test", true, "/d", false, std::nullopt}},
      {"domain that contains the host widens it", "a=1; Domain=.H.test; Secure",
       "https://sub.h.test/", HTTPCookie{"a", "1", "h.test", false, "/", true, std::nullopt}},
      {"domain elsewhere stays with the host", "a=1; Domain=other.test", "http://h.test/",
       HTTPCookie{"a", "1", "h.test", true, "/", false, std::nullopt}},
      {"single-label domain stays with the host", "a=1; Domain=test", "http://h.test/",
       HTTPCookie{"a", "1", "h.test", true, "/", false, std::nullopt}},
      {"public suffix stays with the host", "a=1; Domain=co.uk", "http://shop.co.uk/",
       HTTPCookie{"a", "1", "shop.co.uk", true, "/", false, std::nullopt}},
      {"public suffix of the private section too", "a=1; Domain=.github.io",
       "https://me.github.io/",
       HTTPCookie{"a", "1", "me.github.io", true, "/", false, std::nullopt}},
      {"a host that is a public suffix keeps its cookie to itself", "a=1; Domain=co.uk",
       "http://co.uk/", HTTPCookie{"a", "1", "co.uk", true, "/", false, std::nullopt}},
      {"a registrable domain below a public suffix widens it", "a=1; Domain=shop.co.uk",
       "http://www.shop.co.uk/",
       HTTPCookie{"a", "1", "shop.co.uk", false, "/", false, std::nullopt}},
      {"IP address takes no wider domain", "a=1; Domain=0.0.1", "http://127.0.0.1/",
       HTTPCookie{"a", "1", "127.0.0.1", true, "/", false, std::nullopt}},
      {"max-age", "a=1; Max-Age=60", "http://h.test/",
       HTTPCookie{"a", "1", "h.test", true, "/", false, 1060.0}},
      {"max-age wins over expires in either order",
       "a=1; Max-Age=5; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "http://h.test/",
       HTTPCookie{"a", "1", "h.test", true, "/", false, 1005.0}},
      {"expires after max-age", "a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=5",
       "http://h.test/", HTTPCookie{"a", "1", "h.test", true, "/", false, 1005.0}},
      {"expires", "a=1; expires=Sun, 06 Nov 1994 08:49:37 GMT", "http://h.test/",
       HTTPCookie{"a", "1", "h.test", true, "/", false, 784111777.0}},
      {"expires, old form", "a=1; Expires=Sunday, 06-Nov-94 08:49:37 GMT", "http://h.test/",
       HTTPCookie{"a", "1", "h.test", true, "/", false, 784111777.0}},
      {"unreadable expires is ignored", "a=1; Expires=soon", "http://h.test/",
       HTTPCookie{"a", "1", "h.test", true, "/", false, std::nullopt}},
      {"negative max-age expires at once", "a=1; Max-Age=-1", "http://h.test/",
       HTTPCookie{"a", "1", "h.test", true, "/", false, 0.0}},
      {"no '='", "novalue", "http://h.test/", std::nullopt},
      {"empty name", "=1", "http://h.test/", std::nullopt},
  };
  const PublicSuffixList publicSuffixes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cookie = HTTPCookie::parse(c.setCookie, url(c.from), now, publicSuffixes);
    // Has to stop on a mismatch, since the comparisons below read both optionals. The next line
    // skips the cases where neither side holds a cookie.
    ASSERT_EQ(cookie.has_value(), c.expected.has_value());
    if (!cookie) continue;
    EXPECT_EQ(cookie->name, c.expected->name);
    EXPECT_EQ(cookie->value, c.expected->value);
    EXPECT_EQ(cookie->domain, c.expected->domain);
    EXPECT_EQ(cookie->hostOnly, c.expected->hostOnly);
    EXPECT_EQ(cookie->path, c.expected->path);
    EXPECT_EQ(cookie->secure, c.expected->secure);
    EXPECT_EQ(cookie->expires, c.expected->expires);
  }
}

TEST(CookieStore, SendsCookiesToTheSiteThatSetThem) {
  CookieStore store([] { return 1000.0; });
  // The first cookie has no Path and gets "/a", the directory of "/a/b"; the others name "/".
  // Field names match in any case, and the Content-Type field must not become a cookie.
  net::HTTPURLResponse response(url("http://h.test/a/b"), 200,
                                {{"Set-Cookie", "s=1"},
                                 {"set-cookie", "t=2; Path=/"},
                                 {"Set-Cookie", "w=3; Domain=h.test; Path=/"},
                                 {"Set-Cookie", "x=4; Secure; Path=/"},
                                 {"Content-Type", "text/plain"}});
  store.setCookies(response);
  struct Case {
    const char* request;
    std::optional<std::string> header;
  };
  // Cookies with paths of equal length keep the order in which they were set. Path "/a" covers
  // "/a", "/a/" and "/a/c". The secure cookie goes only to the https request. A domain matches a
  // longer host only at a dot, so "h.test" covers "sub.h.test" but not "evilh.test".
  const Case cases[] = {
      {"http://h.test/a/c", "s=1; t=2; w=3"},  // longest path first
      {"http://h.test/a", "s=1; t=2; w=3"},
      {"http://h.test/a/", "s=1; t=2; w=3"},
      {"http://h.test/ab", "t=2; w=3"},  // "/a" is no prefix of the directory "/ab"
      {"http://h.test/x", "t=2; w=3"},
      {"https://h.test/x", "t=2; w=3; x=4"},
      {"http://H.TEST/x", "t=2; w=3"},
      {"http://sub.h.test/a/c", "w=3"},  // only the cookie with a Domain goes to subdomains
      {"http://other.test/", std::nullopt},
      {"http://evilh.test/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(store.cookieHeader(url(c.request)), c.header);
  }
}

TEST(CookieStore, ACookieForAPublicSuffixReachesNoOtherSite) {
  CookieStore store([] { return 1000.0; });
  // The suffix is refused as a domain, so this cookie stays with shop.co.uk alone, while the next
  // one may widen to that site's subdomains.
  store.setCookie("s=1; Domain=co.uk; Path=/", url("http://shop.co.uk/"));
  store.setCookie("t=2; Domain=shop.co.uk; Path=/", url("http://shop.co.uk/"));
  EXPECT_EQ(store.cookieHeader(url("http://other.co.uk/")), std::nullopt);
  EXPECT_EQ(store.cookieHeader(url("http://co.uk/")), std::nullopt);
  // The host itself gets both cookies, but its www subdomain gets only the one whose Domain was
  // accepted.
  EXPECT_EQ(store.cookieHeader(url("http://shop.co.uk/")), "s=1; t=2");
  EXPECT_EQ(store.cookieHeader(url("http://www.shop.co.uk/")), "t=2");
}

TEST(CookieStore, ReplacesAndExpires) {
  // Has to lie after 1994: the last cookie below expires at 784111777, which would still be in the
  // future for the clock of 1000 used elsewhere.
  double now = 1'700'000'000;
  // The clock captures the variable by reference, so changing it moves the store's time.
  CookieStore store([&now] { return now; });
  const URL from = url("http://h.test/");
  store.setCookie("a=1", from);
  store.setCookie("a=2", from);           // same name, domain and path: replaced
  store.setCookie("a=3; Path=/p", from);  // another path: a cookie of its own
  store.setCookie("b=1; Max-Age=10", from);
  store.setCookie("c=1", url("http://other.test/"));  // another domain
  // The longer path "/p" comes first although it was set later.
  EXPECT_EQ(store.cookieHeader(url("http://h.test/p")), "a=3; a=2; b=1");
  // Name, domain and path together identify a cookie, so one that is already expired deletes its
  // exact match and leaves the cookie at "/p".
  store.setCookie("a=x; Max-Age=0", from);  // removes a=2 only
  EXPECT_EQ(store.cookieHeader(url("http://h.test/p")), "a=3; b=1");
  // The time now equals b's expiry exactly, and that already counts as expired.
  now += 10;  // b's age is over
  EXPECT_EQ(store.cookieHeader(url("http://h.test/p")), "a=3");
  // What remains is a=3 and the other host's c=1; the expired b is no longer listed.
  EXPECT_EQ(store.cookies().size(), 2u);
  // An Expires date in the past removes a cookie in the same way as a Max-Age of 0.
  store.setCookie("c=2; Expires=Sun, 06 Nov 1994 08:49:37 GMT", url("http://other.test/"));
  EXPECT_EQ(store.cookieHeader(url("http://other.test/")), std::nullopt);
}

TEST(CookieStore, ConcurrentUseKeepsEveryCookie) {
  CookieStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 100; ++i) {
        // Thread and loop numbers make 4 times 100 different names, so no cookie replaces another
        // and a lost write shows in the count.
        store.setCookie("c" + std::to_string(t) + "_" + std::to_string(i) + "=v",
                        url("http://h.test/"));
        // Reads while other threads write; the header itself does not matter here.
        store.cookieHeader(url("http://h.test/"));
      }
    });
  }
  // All threads must be done before the cookies are counted, and the store has to outlive them.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.cookies().size(), 400u);
}

}  // namespace
}  // namespace mev::platform::bridge
