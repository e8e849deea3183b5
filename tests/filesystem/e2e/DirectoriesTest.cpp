/*
 * Exercises the directory calls (mkdir, rmdir, readdir, stat, rename and copy) through the app and
 * compares both the answers and the container's contents on disk. The tests prepare files directly
 * in the container, make a call, and then look at the disk again, so that a rejected call is also
 * shown to have left things alone. Within a test the steps share one container and build on each
 * other, so their order matters. Where a failure carries the platform's own wording, only the code
 * and the message's prefix are compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "AppFixture.h"

namespace mev::testing {
namespace {

using Directories = AppFixture;

const char* const kMissingParent =
    "Missing parent directory - possibly recursive=false was passed or parent directory creation "
    "failed.";
const char* const kHasChildren =
    "Cannot delete directory with children; received recursive=false but directory has contents.";

// Follows a/b/c from a refused creation to its removal, with two non-empty directories removed in
// between. Error URLs for directories end in a slash, even for one that does not exist.
TEST_F(Directories, MkdirAndRmdir) {
  const JsObject abc{{"path", "a/b/c"}, {"directory", "DOCUMENTS"}};
  expectRejected(app.call("mkdir", abc), 11, kMissingParent);
  // The refusal must come before any part of the path is made, so not even the first missing level
  // may be left behind.
  EXPECT_FALSE(container.exists("Documents/a"));
  JsObject recursive = abc;
  recursive["recursive"] = true;
  expectResolvedEmpty(app.call("mkdir", recursive));
  EXPECT_TRUE(container.exists("Documents/a/b/c"));
  // Unlike mkdir -p, the recursive flag does not turn an existing directory into a success: both
  // values give the same rejection.
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    expectRejected(
        app.call("mkdir", {{"path", "a/b/c"}, {"directory", "DOCUMENTS"}, {"recursive", flag}}), 10,
        "Directory at '" + urlOf("Documents/a/b/c/") + "' already exists, cannot be overwritten.");
  }

  container.writeFile("Documents/full/x.txt", "x");
  // A dot file of zero bytes still counts as contents, so this directory is refused without
  // recursive just like "full".
  container.writeFile("Documents/hidden/.keep", "");
  for (const char* dir : {"full", "hidden"}) {
    SCOPED_TRACE(dir);
    expectRejected(app.call("rmdir", {{"path", dir}, {"directory", "DOCUMENTS"}}), 12,
                   kHasChildren);
    // Checked between the two calls: the refused rmdir must leave the directory in place for the
    // recursive one to remove.
    EXPECT_TRUE(container.exists(std::string("Documents/") + dir));
    expectResolvedEmpty(
        app.call("rmdir", {{"path", dir}, {"directory", "DOCUMENTS"}, {"recursive", true}}));
    EXPECT_FALSE(container.exists(std::string("Documents/") + dir));
  }
  // Needs no recursive flag, because c itself is empty; that its parents exist makes no
  // difference.
  expectResolvedEmpty(app.call("rmdir", {{"path", "a/b/c"}, {"directory", "DOCUMENTS"}}));
  EXPECT_FALSE(container.exists("Documents/a/b/c"));
  expectRejected(
      app.call("rmdir", {{"path", "nope"}, {"directory", "DOCUMENTS"}}), 8,
      "'rmdir' failed because file at '" + urlOf("Documents/nope/") + "' does not exist.");
}

TEST_F(Directories, ReaddirAndStat) {
  container.makeDirectory("Documents/empty");
  expectResolved(app.call("readdir", {{"path", "empty"}, {"directory", "DOCUMENTS"}}),
                 JsObject{{"files", JsArray{}}});

  container.writeFile("Documents/list/x.txt", "12345");
  container.makeDirectory("Documents/list/sub");
  auto listing = app.call("readdir", {{"path", "list"}, {"directory", "DOCUMENTS"}});
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_TRUE(listing[0].success) << listing[0].message;
  // Refers into listing, so it must not be used after listing is assigned again further down. The
  // items put in byName are copies and do not depend on it.
  const JsArray& files = *listing[0].data->at("files").asArray();
  ASSERT_EQ(files.size(), 2u);
  // Entries are looked up by name, so the test does not depend on the order in which readdir
  // returns them.
  std::map<std::string, JsObject> byName;
  for (const JsValue& file : files) {
    const JsObject& item = *file.asObject();
    // The six keys are name, type, size, uri, ctime and mtime; adding a field to the entries means
    // changing this count.
    EXPECT_EQ(item.size(), 6u);
    for (const char* stamp : {"ctime", "mtime"}) EXPECT_TRUE(item.at(stamp).isInteger()) << stamp;
    byName[*item.at("name").asString()] = item;
  }
  ASSERT_EQ(byName.count("x.txt"), 1u);
  ASSERT_EQ(byName.count("sub"), 1u);
  EXPECT_EQ(byName["x.txt"].at("type"), JsValue("file"));
  EXPECT_EQ(byName["x.txt"].at("size"), JsValue(5));
  EXPECT_EQ(byName["x.txt"].at("uri"), JsValue(urlOf("Documents/list/x.txt")));
  EXPECT_EQ(byName["sub"].at("type"), JsValue("directory"));
  EXPECT_EQ(byName["sub"].at("uri"), JsValue(urlOf("Documents/list/sub/")));

  expectRejectedWithPrefix(
      app.call("readdir", {{"path", "list/x.txt"}, {"directory", "DOCUMENTS"}}), 13,
      "'readdir' failed with: ");
  expectRejected(
      app.call("readdir", {{"path", "gone"}, {"directory", "DOCUMENTS"}}), 8,
      "'readdir' failed because file at '" + urlOf("Documents/gone/") + "' does not exist.");

  // A link is listed as itself; one whose target is gone fails the listing, naming the directory.
  std::filesystem::create_symlink("x.txt", container.path() + "/Documents/list/to-x");
  listing = app.call("readdir", {{"path", "list"}, {"directory", "DOCUMENTS"}});
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_TRUE(listing[0].success) << listing[0].message;
  // x.txt, sub and the new link. The link's target is relative, so it resolves from the directory
  // that holds the link.
  EXPECT_EQ(listing[0].data->at("files").asArray()->size(), 3u);
  std::filesystem::create_symlink("gone.txt", container.path() + "/Documents/list/dangling");
  expectRejected(
      app.call("readdir", {{"path", "list"}, {"directory", "DOCUMENTS"}}), 8,
      "'readdir' failed because file at '" + urlOf("Documents/list/") + "' does not exist.");
  std::filesystem::remove(container.path() + "/Documents/list/dangling");
  std::filesystem::remove(container.path() + "/Documents/list/to-x");

  // Stat on a single file gives the same values as its entry in the listing: name, uri, type and
  // size are checked against the same expectations.
  auto stat = app.call("stat", {{"path", "list/x.txt"}, {"directory", "DOCUMENTS"}});
  ASSERT_EQ(stat.size(), 1u);
  ASSERT_TRUE(stat[0].success) << stat[0].message;
  const JsObject& item = *stat[0].data;
  EXPECT_EQ(item.at("name"), JsValue("x.txt"));
  EXPECT_EQ(item.at("uri"), JsValue(urlOf("Documents/list/x.txt")));
  EXPECT_EQ(item.at("type"), JsValue("file"));
  EXPECT_EQ(item.at("size"), JsValue(5));
  ASSERT_TRUE(item.at("mtime").isInteger());
  EXPECT_GT(*item.at("mtime").asInteger(), 1'600'000'000'000);  // milliseconds, not seconds
  EXPECT_TRUE(item.at("ctime").isInteger());
}

// Each entry's "name" is its name as the file system holds it, its "uri" the directory's URL
// with the name percent-encoded; a link is listed as itself.
TEST_F(Directories, ReaddirNamesEntriesAndTheirPercentEncodedURIs) {
  // The encoded member is only the last part of the URI, to be appended to the directory's URL;
  // for a directory it includes the closing slash.
  struct Case {
    std::string name;
    const char* type;
    std::string encoded;
  };
  // Covers characters that would change a URL's meaning if left bare: "%" becomes %25, "#" becomes
  // %23 and "?" becomes %3F. A colon stays as it is, and "é" is encoded byte by byte, as %C3%A9.
  // The link comes after other entries because creating it needs the enc directory, which they
  // bring into being.
  const Case cases[] = {
      {"a b.txt", "file", "a%20b.txt"},
      {"100%", "file", "100%25"},
      {"x#y", "file", "x%23y"},
      {"q?", "file", "q%3F"},
      {"\xC3\xA9t\xC3\xA9", "file", "%C3%A9t%C3%A9"},
      {"c:d", "file", "c:d"},
      {"sub dir", "directory", "sub%20dir/"},
      {"to sub", "file", "to%20sub"},  // a link to "sub dir"
  };
  for (const Case& c : cases) {
    if (c.name == "to sub") {
      // The target is relative to the link's own directory, so it names the "sub dir" beside it.
      // The entry is still expected to have type "file" and no closing slash, as the link is not
      // followed.
      std::filesystem::create_directory_symlink("sub dir", container.at("Documents/enc/to sub"));
    } else if (std::string_view(c.type) == "directory") {
      container.makeDirectory("Documents/enc/" + c.name);
    } else {
      container.writeFile("Documents/enc/" + c.name, "12345");
    }
  }
  auto listing = app.call("readdir", {{"path", "enc"}, {"directory", "DOCUMENTS"}});
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_TRUE(listing[0].success) << listing[0].message;
  std::map<std::string, JsObject> byName;
  for (const JsValue& file : *listing[0].data->at("files").asArray()) {
    byName[*file.asObject()->at("name").asString()] = *file.asObject();
  }
  // Together with the lookup of each name below, equal sizes mean that the listing has no entries
  // beyond the cases.
  ASSERT_EQ(byName.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(byName.count(c.name), 1u);
    const JsObject& item = byName[c.name];
    EXPECT_EQ(item.at("uri"), JsValue(urlOf("Documents/enc/") + c.encoded));
    EXPECT_EQ(item.at("type"), JsValue(c.type));
    if (c.name == "to sub") {
      // A symbolic link's size is the length of its target path: "sub dir" has 7 characters.
      EXPECT_EQ(item.at("size"), JsValue(7));  // the link's own size
    }
  }
}

// A directory large enough to be looked up on two threads lists every entry once, in full.
TEST_F(Directories, ReaddirOfThousandsOfEntries) {
  constexpr int count = 3000;
  for (int i = 0; i < count; ++i) container.writeFile("Documents/many/f " + std::to_string(i), "");
  auto listing = app.call("readdir", {{"path", "many"}, {"directory", "DOCUMENTS"}});
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_TRUE(listing[0].success) << listing[0].message;
  std::set<std::string> names;
  for (const JsValue& file : *listing[0].data->at("files").asArray()) {
    const JsObject& item = *file.asObject();
    const std::string& name = *item.at("name").asString();
    // Dropping the first two characters, "f ", leaves the number, so "f 17" must have a URI ending
    // in "f%2017".
    EXPECT_EQ(item.at("uri"), JsValue(urlOf("Documents/many/") + "f%20" + name.substr(2)));
    EXPECT_EQ(item.at("size"), JsValue(0));
    names.insert(name);
  }
  // The set counts distinct names, so a lost entry fails here even if another one came twice.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(names.count("f 0") + names.count("f 2999"), 2u);
}

// One container is carried through all the steps. From its creation on, c.txt is the source for
// most of them and must survive every refused call, which is why its presence is checked again
// after the failures.
TEST_F(Directories, RenameAndCopy) {
  container.writeFile("Documents/a.txt", "A");
  container.writeFile("Documents/b.txt", "B");

  // Replacing a file at the destination.
  expectResolvedEmpty(
      app.call("rename", {{"from", "a.txt"}, {"to", "b.txt"}, {"directory", "DOCUMENTS"}}));
  EXPECT_FALSE(container.exists("Documents/a.txt"));
  // The destination now holds the source's content and the source is gone. Rename resolves with
  // nothing, while copy resolves with the destination's URL.
  EXPECT_EQ(container.readFile("Documents/b.txt"), "A");
  container.writeFile("Documents/c.txt", "C");
  expectResolved(app.call("copy", {{"from", "c.txt"}, {"to", "b.txt"}, {"directory", "DOCUMENTS"}}),
                 JsObject{{"uri", urlOf("Documents/b.txt")}});
  EXPECT_EQ(container.readFile("Documents/b.txt"), "C");
  EXPECT_EQ(container.readFile("Documents/c.txt"), "C");

  // Onto themselves: nothing changes.
  expectResolvedEmpty(
      app.call("rename", {{"from", "c.txt"}, {"to", "c.txt"}, {"directory", "DOCUMENTS"}}));
  expectResolved(app.call("copy", {{"from", "c.txt"}, {"to", "c.txt"}, {"directory", "DOCUMENTS"}}),
                 JsObject{{"uri", urlOf("Documents/c.txt")}});
  // The content is read back because removing or truncating the destination first would destroy
  // the only copy when both paths are the same.
  EXPECT_EQ(container.readFile("Documents/c.txt"), "C");

  // Across directories, and with raw paths.
  expectResolved(app.call("copy", {{"from", "c.txt"},
                                   {"to", "c2.txt"},
                                   {"directory", "DOCUMENTS"},
                                   {"toDirectory", "CACHE"}}),
                 JsObject{{"uri", urlOf("Library/Caches/c2.txt")}});
  EXPECT_EQ(container.readFile("Library/Caches/c2.txt"), "C");
  // No directory is given, so each path must locate its item by itself: the source is an absolute
  // path, the destination a URL.
  expectResolvedEmpty(app.call(
      "rename", {{"from", container.at("Library/Caches/c2.txt")}, {"to", urlOf("tmp/c3.txt")}}));
  EXPECT_EQ(container.readFile("tmp/c3.txt"), "C");
  EXPECT_FALSE(container.exists("Library/Caches/c2.txt"));

  // Into a directory that does not exist: the platform's failure, nothing created.
  expectRejectedWithPrefix(
      app.call("rename", {{"from", "c.txt"}, {"to", "nowhere/c.txt"}, {"directory", "DOCUMENTS"}}),
      13, "'rename' failed with: ");
  expectRejectedWithPrefix(
      app.call("copy", {{"from", "c.txt"}, {"to", "nowhere/c.txt"}, {"directory", "DOCUMENTS"}}),
      13, "'copy' failed with: ");
  // Neither call may create the missing parent, and the failed rename must not have taken the
  // source away.
  EXPECT_FALSE(container.exists("Documents/nowhere"));
  EXPECT_TRUE(container.exists("Documents/c.txt"));

  // A directory at the destination stays; the platform refuses.
  container.makeDirectory("Documents/d");
  expectRejectedWithPrefix(
      app.call("rename", {{"from", "c.txt"}, {"to", "d"}, {"directory", "DOCUMENTS"}}), 13,
      "'rename' failed with: ");
  EXPECT_TRUE(container.exists("Documents/c.txt"));

  // Missing source, escaping destination.
  expectRejected(
      app.call("rename", {{"from", "ghost.txt"}, {"to", "x.txt"}, {"directory", "DOCUMENTS"}}), 8,
      "'rename' failed because file at '" + urlOf("Documents/ghost.txt") + "' does not exist.");
  // From Documents, "../x.txt" resolves to x.txt at the container's root. That is still inside the
  // container but outside the named directory, which is enough for a rejection. The message gives
  // the path as passed and as resolved.
  expectRejected(
      app.call("copy", {{"from", "c.txt"}, {"to", "../x.txt"}, {"directory", "DOCUMENTS"}}), 6,
      "Invalid '../x.txt' path: Resolved path '" + container.at("x.txt") +
          "' is outside of directory '" + container.at("Documents") + "'.");
  EXPECT_FALSE(container.exists("x.txt"));
}

}  // namespace
}  // namespace mev::testing
