/*
 * Checks URL as the platform's file and network code would use it: made from a path, parsed from
 * text, read part by part, and edited. Most tests run a table of cases through one loop, with
 * SCOPED_TRACE naming the case that fails, and compare absoluteString(), since two URLs are equal
 * when their texts are. The parsing tests set the ground for the others, which get their input
 * through parsed(). One test compares URLs made by fileURL() with the same texts parsed, so both
 * ways of construction must agree on every part checked.
 */
#include "mev/platform/foundation/URL.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "TempContainer.h"

namespace mev::platform {
namespace {

URL parsed(std::string_view text) {
  std::optional<URL> url = URL::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(URL::fileURL("/"));
}

TEST(URLFileURL, EncodesEveryByteOutsideThePathSet) {
  struct Case {
    std::string_view path;
    std::string_view text;
  };
  // The path is taken as raw bytes, never as text already encoded, so "%" itself becomes "%25".
  // Each byte outside the set is escaped alone in upper-case hex: "é" is the two bytes C3 A9 and
  // gives "%C3%A9". "?" and "#" must be escaped, or the rest of the path would read as a query or
  // fragment. Slashes stay as they are, doubled or trailing.
  const Case cases[] = {
      {"/C/x", "file:///C/x"},
      {"/C/a b.txt", "file:///C/a%20b.txt"},
      {"/C/100%.txt", "file:///C/100%25.txt"},
      {"/C/\xC3\xA9t\xC3\xA9", "file:///C/%C3%A9t%C3%A9"},
      {"/C/a?b#c", "file:///C/a%3Fb%23c"},
      {"/C/[x]{y}|\"<>\\^`", "file:///C/%5Bx%5D%7By%7D%7C%22%3C%3E%5C%5E%60"},
      {"/C/AZaz09-._~!$&'()*+,;=:@", "file:///C/AZaz09-._~!$&'()*+,;=:@"},
      {"/C/d/", "file:///C/d/"},
      {"/C//d", "file:///C//d"},
      {"/", "file:///"},
      {"/C/\x7f\x01", "file:///C/%7F%01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(URL::fileURL(c.path).absoluteString(), c.text);
  }
}

TEST(URLFileURL, RelativePathIsTakenAgainstTheCurrentDirectory) {
  // Read at run time, because the expected URL depends on where the test is started.
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(URL::fileURL("notes/a.txt"), URL::fileURL(cwd + "/notes/a.txt"));
  // The trailing slash must survive being joined to the current directory, since it is what marks
  // a directory.
  EXPECT_EQ(URL::fileURL("d/"), URL::fileURL(cwd + "/d/"));
}

// The flag adds a slash only where the path lacks one, so "/C/d" and "/C/d/" give the same URL.
// With false the path is left as given.
TEST(URLFileURL, DirectoryFlagAddsOneTrailingSlash) {
  EXPECT_EQ(URL::fileURL("/C/d", true).absoluteString(), "file:///C/d/");
  EXPECT_EQ(URL::fileURL("/C/d/", true).absoluteString(), "file:///C/d/");
  EXPECT_EQ(URL::fileURL("/C/d", false).absoluteString(), "file:///C/d");
}

TEST(URLParse, AcceptsURIReferencesOnly) {
  struct Case {
    std::string_view text;
    bool parses;
  };
  // Relative references count as well as full URLs, but the empty text does not. An escape needs
  // two hex digits, so "%zz" and the cut-off "%4" are refused, and so are a raw space and raw
  // non-ASCII bytes. The brackets of "[::1]" pass as part of a host.
  const Case cases[] = {
      {"https://h/p?q=1", true},
      {"notes/a.txt", true},
      {"/abs/path", true},
      {"file:///C/a%20b", true},
      {"file://var/x", true},
      {"file:", true},
      {"mailto:a@b", true},
      {"", false},
      {"/a b", false},
      {"file:///C/%zz", false},
      {"file:///C/%4", false},
      {"http://h/\xC3\xA9", false},
      {"http://[::1]:80/x", true},
      {"?q", true},
      // After an authority a path is empty or starts with "/": "@x" is no path of "ht://wx@".
      {"ht://wx@@x", false},
      {"ht://wx@@@https:s", false},
      {"//h@@x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<URL> url = URL::parse(c.text);
    EXPECT_EQ(url.has_value(), c.parses);
    // A refused text leaves no URL to read. An accepted one must come back byte for byte, without
    // any normalizing.
    if (url) {
      EXPECT_EQ(url->absoluteString(), c.text);
    }
  }
}

TEST(URLParts, SchemeHostPortQueryAndPath) {
  struct Case {
    std::string_view text;
    std::optional<std::string> scheme;
    std::optional<std::string> host;
    std::optional<int> port;
    std::optional<std::string> query;
    std::string encodedPath;
  };
  const Case cases[] = {
      {"https://h:8080/p%20q?x=1&y=%20", "https", "h", 8080, "x=1&y=%20", "/p%20q"},
      {"HTTP://Example.com", "HTTP", "Example.com", std::nullopt, std::nullopt, ""},
      {"file:///C/x", "file", std::nullopt, std::nullopt, std::nullopt, "/C/x"},
      {"file://var/x", "file", "var", std::nullopt, std::nullopt, "/x"},
      {"http:///p", "http", std::nullopt, std::nullopt, std::nullopt, "/p"},
      {"notes/a.txt", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "notes/a.txt"},
      {"http://h%41/?", "http", "hA", std::nullopt, "", "/"},
      {"http://h:/x", "http", "h", std::nullopt, std::nullopt, "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    URL url = parsed(c.text);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.query(), c.query);
    EXPECT_EQ(url.encodedPath(), c.encodedPath);
  }
}

TEST(URLPath, DecodedPathAndURLPath) {
  struct Case {
    std::string_view text;
    std::string path;
    std::string urlPath;
  };
  // Both forms decode escapes, but path() also drops trailing slashes: "/C//" gives "/C" from
  // path() and "/C//" from urlPath(). The root stays "/" in both.
  const Case cases[] = {
      {"file:///C/a%20b/", "/C/a b", "/C/a b/"},
      {"file:///C/a%20b", "/C/a b", "/C/a b"},
      {"file:///C/%C3%A9", "/C/\xC3\xA9", "/C/\xC3\xA9"},
      {"file:///", "/", "/"},
      {"file:///C//", "/C", "/C//"},
      {"file:///C/100%25", "/C/100%", "/C/100%"},
      // Escapes that do not decode to UTF-8: urlPath stays undecoded, path gives the bytes.
      {"file:///C/%FF", "/C/\xFF", "/C/%FF"},
      {"file:///C/%C3/x", "/C/\xC3/x", "/C/%C3/x"},
      {"https://h/p?q=%20", "/p", "/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    URL url = parsed(c.text);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.urlPath(), c.urlPath);
  }
}

TEST(URLPath, FileURLRoundTripsThroughPath) {
  // Holds the characters that would break the text if left unescaped: "%", "#", "?" and brackets.
  // Apart from the root no path here ends in "/", because path() drops that slash and the
  // comparison with the input would fail.
  for (std::string_view path : {"/C/a b/c%d/\xC3\xA9.txt", "/C/#?[]", "/"}) {
    SCOPED_TRACE(path);
    URL url = URL::fileURL(path);
    EXPECT_EQ(url.path(), path);
    EXPECT_EQ(URL::parse(url.absoluteString()), url);
  }
}

// A file URL made from a path knows where its path lies in its text without parsing it: every
// part read from it, and every URL derived from it, is that of the same text parsed.
TEST(URLPath, AMadeFileURLReadsAsItsTextParsed) {
  // Picked for the spots where a remembered path position could go wrong: escapes that make the
  // text longer than the path, trailing and doubled slashes, the bare root, a leading "//", dot
  // segments, and bytes that are not UTF-8.
  const std::string_view paths[] = {
      "/C/x",   "/C/a b/c%d/\xC3\xA9.txt", "/C/d/",         "/",     "//h/x",
      "/C//d/", "/C/q?#:@!$&'()*+,;=",     "/C/sub/../x.y", "/C/./", "/C/\xFF\x01",
  };
  for (std::string_view path : paths) {
    SCOPED_TRACE(path);
    const URL made = URL::fileURL(path);
    // The same text goes through the parser, which gives the reference that each part of the made
    // URL is held against.
    const URL text = parsed(made.absoluteString());
    EXPECT_EQ(made.scheme(), text.scheme());
    EXPECT_EQ(made.host(), text.host());
    EXPECT_EQ(made.isFileURL(), text.isFileURL());
    EXPECT_EQ(made.encodedPath(), text.encodedPath());
    EXPECT_EQ(made.path(), text.path());
    EXPECT_EQ(made.urlPath(), text.urlPath());
    EXPECT_EQ(made.lastPathComponent(), text.lastPathComponent());
    EXPECT_EQ(made.pathExtension(), text.pathExtension());
    EXPECT_EQ(made.hasDirectoryPath(), text.hasDirectoryPath());
    // Derived URLs keep knowing it: compare their parts too, one step further.
    const std::pair<URL, URL> derived[] = {
        {made.appendingPathComponent("n m"), text.appendingPathComponent("n m")},
        {made.appendingPathComponent("s", true), text.appendingPathComponent("s", true)},
        {made.deletingLastPathComponent(), text.deletingLastPathComponent()},
        {made.standardizedFileURL(), text.standardizedFileURL()},
        {made.sandboxed(), text.sandboxed()},
    };
    for (const auto& [fromMade, fromText] : derived) {
      SCOPED_TRACE(fromText.absoluteString());
      // Equality looks at the text alone, so it would not notice a path position carried over
      // wrongly. The parts are therefore read from both URLs as well.
      EXPECT_EQ(fromMade, fromText);
      EXPECT_EQ(fromMade.path(), fromText.path());
      EXPECT_EQ(fromMade.lastPathComponent(), fromText.lastPathComponent());
      EXPECT_EQ(fromMade.hasDirectoryPath(), fromText.hasDirectoryPath());
      EXPECT_EQ(fromMade.deletingLastPathComponent(), fromText.deletingLastPathComponent());
    }
  }
}

TEST(URLKind, FileURLAndDirectoryPath) {
  EXPECT_TRUE(parsed("file:///x").isFileURL());
  EXPECT_TRUE(parsed("FILE:///x").isFileURL());
  EXPECT_TRUE(parsed("File://var/x").isFileURL());
  EXPECT_FALSE(parsed("http://h/x").isFileURL());
  EXPECT_FALSE(parsed("files:///x").isFileURL());
  EXPECT_FALSE(parsed("notes/a.txt").isFileURL());
  EXPECT_TRUE(parsed("file:///C/d/").hasDirectoryPath());
  EXPECT_FALSE(parsed("file:///C/d").hasDirectoryPath());
  EXPECT_TRUE(parsed("https://h/d/?q=1").hasDirectoryPath());
}

// Nothing is normalized before comparing: "%41" and "A" decode to the same path and still make
// different URLs, and so does a trailing slash.
TEST(URLEquality, ComparesTheText) {
  EXPECT_EQ(URL::fileURL("/C/d"), parsed("file:///C/d"));
  EXPECT_NE(URL::fileURL("/C/d"), URL::fileURL("/C/d/"));
  EXPECT_NE(parsed("file:///C/%41"), parsed("file:///C/A"));
}

TEST(URLComponentEditing, AppendingPathComponentAndPath) {
  struct Case {
    std::string_view base;
    std::string_view component;
    bool manyComponents;
    std::string_view text;
  };
  // One slash joins base and component, whether or not the base ends in one, and an empty
  // component just adds that slash: "/C/d" becomes "/C/d/". Dot segments are kept, not applied, as
  // "sub/../x.txt" shows. The new part goes in before a query or fragment. In "a:?q" the scheme is
  // already there, so the colon of "b:c" needs no escape.
  const Case cases[] = {
      {"file:///C/d", "", false, "file:///C/d/"},
      {"file:///C/d/", "", false, "file:///C/d/"},
      {"file:///C/d/", "a b", false, "file:///C/d/a%20b"},
      {"file:///C/d", "x.txt", false, "file:///C/d/x.txt"},
      {"file:///C/d/", "100%", false, "file:///C/d/100%25"},
      {"file:///C/d/", "\xC3\xA9", false, "file:///C/d/%C3%A9"},
      {"file:///C/d/", "n/", false, "file:///C/d/n/"},
      {"file:///C/D/", "sub/../x.txt", true, "file:///C/D/sub/../x.txt"},
      {"file:///C/D/", "a/b c/", true, "file:///C/D/a/b%20c/"},
      {"file:///C/D/", "", true, "file:///C/D/"},
      {"file:///C/D/", "q?#", true, "file:///C/D/q%3F%23"},
      {"https://h/p?x=1", "a", false, "https://h/p/a?x=1"},
      {"https://h", "a", false, "https://h/a"},
      // Without an authority a leading "//" is escaped, or it would read as a host; in a relative
      // reference so is a ":" in the first segment, or it would read as a scheme.
      {"a:", "//evil/x", false, "a:/%2Fevil/x"},
      {"file:/", "/x", true, "file:/%2Fx"},
      {"/", "/x", true, "/%2Fx"},
      {"#f", "x:y", false, "x%3Ay#f"},
      {"?q", "a:b:c/d:e", true, "a%3Ab%3Ac/d:e?q"},
      {"a:?q", "b:c", false, "a:b:c?q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.component));
    URL base = parsed(c.base);
    URL url = c.manyComponents ? base.appendingPath(c.component)
                               : base.appendingPathComponent(c.component);
    EXPECT_EQ(url.absoluteString(), c.text);
    // Only the path changes, and the text reads back as the same URL.
    EXPECT_EQ(url.scheme(), base.scheme());
    EXPECT_EQ(url.host(), base.host());
    EXPECT_EQ(parsed(url.absoluteString()), url);
  }
}

// A listed child's URL: the directory's text with the encoded name, "/" after a directory,
// whether the directory's URL was made from a path or parsed from text.
TEST(URLComponentEditing, AppendingAChildAsAListingNamesIt) {
  struct Case {
    std::string_view name;
    bool isDirectory;
    std::string_view text;
  };
  const Case cases[] = {
      {"a b.txt", false, "file:///C/d/a%20b.txt"},
      {"100%", false, "file:///C/d/100%25"},
      {"x#y", false, "file:///C/d/x%23y"},
      {"q?", false, "file:///C/d/q%3F"},
      {"\xC3\xA9t\xC3\xA9", false, "file:///C/d/%C3%A9t%C3%A9"},
      {"c:d", false, "file:///C/d/c:d"},
      {"sub dir", true, "file:///C/d/sub%20dir/"},
      {".hidden", true, "file:///C/d/.hidden/"},
  };
  // The four bases name one directory, with and without the trailing slash, so every case must
  // give the same child from each of them.
  const URL bases[] = {URL::fileURL("/C/d/"), URL::fileURL("/C/d"), parsed("file:///C/d/"),
                       parsed("file:///C/d")};
  for (const URL& base : bases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(base.absoluteString() + " + " + std::string(c.name));
      URL child = base.appendingPathComponent(c.name, c.isDirectory);
      EXPECT_EQ(child.absoluteString(), c.text);
      // Ties the two ways together: appending a name must equal making the URL from the joined
      // path with the same directory flag.
      EXPECT_EQ(child, URL::fileURL("/C/d/" + std::string(c.name), c.isDirectory));
      // Decoding gives the plain name back, without the slash that a directory's URL ends in.
      EXPECT_EQ(child.lastPathComponent(), c.name);
    }
  }
  // A base with a query keeps it after the path.
  EXPECT_EQ(parsed("https://h/d?x=1").appendingPathComponent("a", true).absoluteString(),
            "https://h/d/a/?x=1");
}

TEST(URLComponentEditing, DeletingLastPathComponent) {
  struct Case {
    std::string_view text;
    std::string_view parent;
  };
  // The parent keeps its trailing slash, and the root is its own parent. A last ".." cannot simply
  // be cut, as that would lead down instead of up, so "../" is added: "/C/d/.." becomes
  // "/C/d/../../". A last "." is replaced: "/C/d/./" becomes "/C/d/../". The query stays.
  const Case cases[] = {
      {"file:///C/d/x.txt", "file:///C/d/"},
      {"file:///C/d/", "file:///C/"},
      {"file:///C", "file:///"},
      {"file:///", "file:///"},
      {"file:///C/a%20b/c", "file:///C/a%20b/"},
      {"file:///C/d/..", "file:///C/d/../../"},
      {"file:///C/d/./", "file:///C/d/../"},
      {"notes/a.txt", "notes/"},
      {"https://h/a/b?q=1", "https://h/a/?q=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text).deletingLastPathComponent().absoluteString(), c.parent);
  }
}

TEST(URLComponentEditing, LastPathComponentAndExtension) {
  struct Case {
    std::string_view text;
    std::string last;
    std::string extension;
  };
  // Trailing slashes are skipped, so "d.x/" still has the last component "d.x" and the extension
  // "x". Only the text after the last dot counts: "x.tar.gz" gives "gz". A dot that starts the
  // name begins no extension, so ".hidden" has none. Dots in the query play no part.
  const Case cases[] = {
      {"file:///C/a%20b/", "a b", ""},
      {"file:///C/x.txt", "x.txt", "txt"},
      {"file:///C/x.tar.gz", "x.tar.gz", "gz"},
      {"file:///C/.hidden", ".hidden", ""},
      {"file:///C/.hidden.txt", ".hidden.txt", "txt"},
      {"file:///C/noext", "noext", ""},
      {"file:///", "/", ""},
      {"file:///C/d.x/", "d.x", "x"},
      {"file:///C/%C3%A9.t", "\xC3\xA9.t", "t"},
      {"https://h/a.json?x=1.2", "a.json", "json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    URL url = parsed(c.text);
    EXPECT_EQ(url.lastPathComponent(), c.last);
    EXPECT_EQ(url.pathExtension(), c.extension);
  }
}

TEST(URLStandardize, DropsDotsAndAppliesDotDots) {
  struct Case {
    std::string_view text;
    std::string_view standardized;
  };
  // ".." takes away the segment before it and is dropped at the root, so "/../../x" becomes "/x".
  // Escaped dots count as dots, while "..a" is an ordinary name. A slash at the end is kept, but a
  // final "." or ".." leaves none: "/C/d/.." becomes "/C". URLs of other schemes come back
  // unchanged.
  const Case cases[] = {
      {"file:///C/./d/../x.txt", "file:///C/x.txt"},
      {"file:///C/d/sub/../", "file:///C/d/"},
      {"file:///C/d/..", "file:///C"},
      {"file:///../../x", "file:///x"},
      {"file:///C/d/.", "file:///C/d"},
      {"file:///C/a%20b/./c/", "file:///C/a%20b/c/"},
      {"file:///C/%2E%2E/x", "file:///x"},
      {"file:///C/..a/x", "file:///C/..a/x"},
      {"file:///C/d", "file:///C/d"},
      {"file:///", "file:///"},
      {"https://h/a/../b", "https://h/a/../b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text).standardizedFileURL().absoluteString(), c.standardized);
  }
}

TEST(URLResolveSymlinks, GivesTheRealPathInsideAContainer) {
  testing::TempContainer container;
  container.makeDirectory("Documents/real");
  container.writeFile("Documents/real/x.txt", "x");
  // The first argument is the target and the second the link to create; "link" then stands for the
  // "real" directory made above.
  std::filesystem::create_directory_symlink(container.at("Documents/real"),
                                            container.at("Documents/link"));
  // Expected URLs are built from the container's own path, so the test holds only if no part of
  // that path is itself a symbolic link.
  std::string real = container.at("Documents/real");
  struct Case {
    std::string name;
    URL url;
    URL resolved;
  };
  // For a path that exists the result is the real path without a trailing slash, even if one was
  // given. For a missing path the dots are still applied and the slash stays: "none/../new/"
  // becomes "new/".
  const Case cases[] = {
      {"link", URL::fileURL(container.at("Documents/link")), URL::fileURL(real)},
      {"link with slash", URL::fileURL(container.at("Documents/link/")), URL::fileURL(real)},
      {"through link", URL::fileURL(container.at("Documents/link/x.txt")),
       URL::fileURL(real + "/x.txt")},
      {"dots", URL::fileURL(container.at("Documents/real/../real/./x.txt")),
       URL::fileURL(real + "/x.txt")},
      {"missing keeps trailing slash", URL::fileURL(container.at("Documents/none/../new/")),
       URL::fileURL(container.at("Documents/new/"))},
      {"root", URL::fileURL("/"), URL::fileURL("/")},
      {"not a file URL", parsed("https://h/a/../b"), parsed("https://h/a/../b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.url.resolvingSymlinksInPath(), c.resolved);
  }
}

// Starting access reports false even for a plain file URL. Stopping must still be possible
// afterwards, so a caller may pair the two calls without looking at the result.
TEST(URLSecurityScope, StartNeverGrantsAccess) {
  URL url = URL::fileURL("/C/x");
  EXPECT_FALSE(url.startAccessingSecurityScopedResource());
  url.stopAccessingSecurityScopedResource();
}

}  // namespace
}  // namespace mev::platform
