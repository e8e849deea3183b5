/*
 * Checks how the plug-in takes a call from the bridge to the file service: which methods it lists,
 * which option and path errors it reports and in what order, and how it settles the call. Calls
 * are recording objects, so a test can look at the settlement, its data or error code, and the
 * keep-alive flag at that moment. Option checks come first, then the service is obtained, then
 * paths are resolved, which is why codes 5, 4 and 6 can be told apart. Two small subclasses expose
 * the held service or keep it from being made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "PluginFixture.h"
#include "mev/FilesystemPlugin/FilesystemPlugin.h"

namespace mev::testing {
namespace {

/// A plug-in whose load hook makes no service: getService must run this hook and then give up.
class UnloadablePlugin final : public FilesystemPlugin {
 public:
  // The null file manager is never put to use, because the load hook below doesn't build a service
  // from it.
  UnloadablePlugin() : FilesystemPlugin(nullptr) {}
  // Doesn't call the base hook, so the service stays absent after loading. The count tells a test
  // whether, and how often, the service was asked for.
  void onLoad() override { ++loads; }
  int loads = 0;
};

/// Exposes the held service.
class InspectablePlugin final : public FilesystemPlugin {
 public:
  using FilesystemPlugin::fileService;
  using FilesystemPlugin::FilesystemPlugin;
};

using Dispatch = PluginFixture;

// The names and their order are what the bridge sees, so adding, moving or retyping a method has
// to be matched here. The checks read the table of a plug-in that no bridge has loaded, and
// confirm that it holds no service.
TEST_F(Dispatch, SurfaceListsTheMethodsInOrderWithoutAService) {
  const std::vector<std::pair<std::string, std::string>> expected{
      {"readFile", "promise"},
      {"readFileInChunks", "callback"},
      {"writeFile", "promise"},
      {"appendFile", "promise"},
      {"deleteFile", "promise"},
      {"mkdir", "promise"},
      {"rmdir", "promise"},
      {"readdir", "promise"},
      {"getUri", "promise"},
      {"stat", "promise"},
      {"rename", "promise"},
      {"copy", "promise"},
      {"checkPermissions", "promise"},
      {"requestPermissions", "promise"}};
  InspectablePlugin bare(container.fileManager());
  // The second constructor also takes the bridge's arguments. Both have to give the same identity
  // and table.
  InspectablePlugin linked(nullptr, "id", "name", container.fileManager());
  for (InspectablePlugin* made : {&bare, &linked}) {
    EXPECT_EQ(made->registrationId(), "FilesystemPlugin");
    EXPECT_EQ(made->scriptName(), "Filesystem");
    EXPECT_FALSE(made->fileService().has_value());
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& d : made->methodTable()) table.emplace_back(d.name, d.returnTypeName());
    // The file handle, hash and disk space methods follow everything else, in this order, and
    // the watch and archive methods follow them.
    const std::vector<std::pair<std::string, std::string>> additions{
        {"open", "promise"},     {"read", "promise"},      {"write", "promise"},
        {"truncate", "promise"}, {"seek", "promise"},      {"close", "promise"},
        {"hash", "promise"},     {"diskSpace", "promise"}, {"watch", "promise"},
        {"unwatch", "promise"},  {"extract", "promise"},   {"compress", "promise"},
        {"cancel", "promise"}};
    // Guards the iterator arithmetic below: with a shorter table, stepping back from the end would
    // pass the beginning.
    ASSERT_GT(table.size(), additions.size());
    EXPECT_EQ(std::vector(table.end() - additions.size(), table.end()), additions);
    // Cuts off the 13 entries just compared, so what remains is the 14 of expected, or 15 with the
    // legacy method.
    table.resize(table.size() - additions.size());
    // The legacy "downloadFile" comes last when it is there.
    if (table.size() == expected.size() + 1) {
      EXPECT_EQ(table.back(), (std::pair<std::string, std::string>{"downloadFile", "promise"}));
      table.pop_back();
    }
    EXPECT_EQ(table, expected);
  }
  // Every listed method has an entry point; anything else is left to the bridge.
  for (const auto& [name, type] : expected) {
    // The options are empty, so methods that need a path reject the call, and invoke still returns
    // true: its result says that the name is known, not that the call succeeded.
    auto c = std::make_shared<RecordingCall>(name, JsObject{});
    EXPECT_TRUE(plugin.invoke(name, c)) << name;
  }
  auto unknown = std::make_shared<RecordingCall>("listFiles", JsObject{});
  EXPECT_FALSE(plugin.invoke("listFiles", unknown));
  // An unknown name must leave the call unsettled, since the bridge still has to answer it.
  EXPECT_TRUE(unknown->settlements.empty());
}

TEST_F(Dispatch, ServiceIsMadeOnFirstUseAndAbsentServiceRejectsWithCode4) {
  // The first call that needs the service makes it, so a plug-in works even if its load hook
  // wasn't run beforehand.
  InspectablePlugin lazy(container.fileManager());  // never loaded by a bridge
  container.writeFile("Documents/a.txt", "hi");
  auto read = callOn(lazy, "readFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  // Base64 of the two bytes of "hi": without an encoding option, file content is returned in that
  // form.
  EXPECT_EQ(read->dataText(), "aGk=");
  EXPECT_TRUE(lazy.fileService().has_value());

  UnloadablePlugin broken;
  auto stat = callOn(broken, "stat", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  expectRejected(*stat, 4, "Brevan bridge isn't initialized.");
  // The hook is run once for the call and not retried when it leaves no service.
  EXPECT_EQ(broken.loads, 1);
}

TEST_F(Dispatch, OptionChecksOfTheMethodRunBeforeTheServiceIsAsked) {
  struct Case {
    const char* method;
    JsObject options;
    std::string message;
  };
  // Each set of options fails for its own reason: no path at all, a chunk size of 4.5 that isn't a
  // whole number, text given without an encoding that isn't valid base64, and data that is a
  // number instead of text.
  const std::vector<Case> cases{
      {"readFileInChunks", {}, "The 'readFileInChunks' input parameters aren't valid."},
      {"readFileInChunks",
       {{"path", "a.txt"}, {"chunkSize", 4.5}},
       "The 'readFileInChunks' input parameters aren't valid."},
      {"writeFile", {}, "The 'writeFile' input parameters aren't valid."},
      {"writeFile",
       {{"path", "a.txt"}, {"data", "plain words"}},
       "The 'writeFile' input parameters aren't valid."},
      {"appendFile",
       {{"path", "a.txt"}, {"data", 12}},
       "The 'appendFile' input parameters aren't valid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.message);
    // Made anew for each case, so the count of loads starts at zero. As this plug-in can't get a
    // service, asking for it before the option check would give code 4 instead of 5.
    UnloadablePlugin target;
    expectRejected(*callOn(target, c.method, c.options), 5, c.message);
    EXPECT_EQ(target.loads, 0);  // rejected before getService
  }
}

// Code 5 means that an option is missing or of the wrong type, code 6 that the options are fine
// but a path can't be turned into a URL.
TEST_F(Dispatch, MissingAndUnresolvablePathsRejectWithCodes5And6) {
  container.writeFile("Documents/a.txt", "a");
  const std::string docs = container.at("Documents");
  struct Case {
    const char* name;
    const char* method;
    JsObject options;
    int code;
    std::string message;
  };
  // A code 6 message quotes the path as the caller gave it, followed by the reason; for an empty
  // path the quotes are left out and it reads "Invalid path:". An empty directory counts as none,
  // which makes the path raw. In the "source resolved first" case both paths escape and the
  // message names the source, so swapping the two resolutions would change what callers see.
  const std::vector<Case> cases{
      {"stat without path", "stat", {}, 5, "The 'stat' input parameters aren't valid."},
      {"path not text",
       "readFile",
       {{"path", 3}},
       5,
       "The 'readFile' input parameters aren't valid."},
      {"copy without to",
       "copy",
       {{"from", "a.txt"}, {"directory", "DOCUMENTS"}},
       5,
       "The 'copy' input parameters aren't valid."},
      {"rename without from",
       "rename",
       {{"to", "b.txt"}},
       5,
       "The 'rename' input parameters aren't valid."},
      {"escaping path",
       "getUri",
       {{"path", "../x.txt"}, {"directory", "DOCUMENTS"}},
       6,
       "Invalid '../x.txt' path: Resolved path '" + container.at("x.txt") +
           "' is outside of directory '" + docs + "'."},
      {"empty raw path",
       "readFile",
       {{"path", ""}},
       6,
       "Invalid path: Can't create URL for path ''."},
      {"empty raw path with empty directory",
       "stat",
       {{"path", ""}, {"directory", ""}},
       6,
       "Invalid path: Can't create URL for path ''."},
      {"escaping destination",
       "copy",
       {{"from", "a.txt"}, {"to", "../x.txt"}, {"directory", "DOCUMENTS"}},
       6,
       "Invalid '../x.txt' path: Resolved path '" + container.at("x.txt") +
           "' is outside of directory '" + docs + "'."},
      {"source resolved first",
       "rename",
       {{"from", "../s.txt"}, {"to", "../d.txt"}, {"directory", "DOCUMENTS"}},
       6,
       "Invalid '../s.txt' path: Resolved path '" + container.at("s.txt") +
           "' is outside of directory '" + docs + "'."},
      {"sibling with the directory's name as prefix",
       "mkdir",
       {{"path", "../DocumentsOld/x"}, {"directory", "DOCUMENTS"}},
       6,
       "Invalid '../DocumentsOld/x' path: Resolved path '" + container.at("DocumentsOld/x") +
           "' is outside of directory '" + docs + "'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRejected(*call(c.method, c.options), c.code, c.message);
  }
  // The refused mkdir must not have made its folder beside Documents.
  EXPECT_FALSE(container.exists("DocumentsOld"));
}

// The name in the message comes from the method name in the call, not from the function that runs:
// copy, reached with the unlisted name "moveAll", also reports "getUri". The functions are called
// directly because invoke would turn these names away.
TEST_F(Dispatch, MethodOutsideTheEnumerationIsNamedGetUri) {
  auto custom = std::make_shared<RecordingCall>("shareFile", JsObject{});
  plugin.getUri(custom);
  expectRejected(*custom, 5, "The 'getUri' input parameters aren't valid.");
  // Has a source but no destination, which is what makes the options invalid.
  auto dual = std::make_shared<RecordingCall>("moveAll", JsObject{{"from", "a"}});
  plugin.copy(dual);
  expectRejected(*dual, 5, "The 'getUri' input parameters aren't valid.");
}

TEST_F(Dispatch, DirectoryVocabularyResolvesEachWord) {
  struct Case {
    JsValue directory;
    std::string below;  // container-relative directory, or "" for a raw path
  };
  // Words are matched with their case, so "Cache" is unknown and means Documents, while "CACHE" is
  // the cache directory. An empty text, null or a number isn't a word at all, and the path is then
  // raw instead of falling back to Documents.
  const std::vector<Case> cases{
      {"DOCUMENTS", "Documents/"},
      {"DATA", "Documents/"},
      {"EXTERNAL", "Documents/"},
      {"EXTERNAL_STORAGE", "Documents/"},
      {"EXTERNAL_CACHE", "Documents/"},
      {"documents", "Documents/"},  // unknown words mean the document directory
      {"Cache", "Documents/"},
      {"CACHE", "Library/Caches/"},
      {"LIBRARY", "Library/"},
      {"LIBRARY_NO_CLOUD", "Library/NoCloud/"},
      {"TEMPORARY", "tmp/"},
      {"", ""},
      {nullptr, ""},
      {7, ""},  // raw: the path is used as given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory.isString() ? *c.directory.asString() : "not text");
    // A raw path has no directory to start from, so those cases need an absolute one.
    const std::string path = c.below.empty() ? container.at("raw/a.txt") : "a.txt";
    const std::string expected = c.below.empty() ? urlOf("raw/a.txt") : urlOf(c.below + "a.txt");
    auto result = call("getUri", {{"path", path}, {"directory", c.directory}});
    ASSERT_TRUE(result->only().resolved);
    // Compares the whole object, so a result with further keys beside "uri" would fail.
    EXPECT_EQ(*result->only().data, (JsObject{{"uri", expected}}));
  }
  EXPECT_FALSE(container.exists("Library/NoCloud"));  // resolution creates nothing
}

TEST_F(Dispatch, GetUriOfMissingItemsAndRawForms) {
  struct Case {
    const char* name;
    JsObject options;
    std::string uri;
  };
  // None of these items exists, and the URL is given all the same. "a/b" gets a final slash
  // because it has no extension and so is taken for a directory. Blanks and percent signs are
  // allowed in file names but have to be encoded in a URL, so "a b%.txt" is given plain and must
  // come back encoded.
  const std::vector<Case> cases{
      {"missing file", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}}, urlOf("Documents/a.txt")},
      {"missing directory ends with /",
       {{"path", "a/b"}, {"directory", "DOCUMENTS"}},
       urlOf("Documents/a/b/")},
      {"directory itself", {{"path", ""}, {"directory", "DOCUMENTS"}}, urlOf("Documents/")},
      {"percent-encoded",
       {{"path", "a b%.txt"}, {"directory", "DOCUMENTS"}},
       urlOf("Documents/a b%.txt")},
      {"absolute path", {{"path", container.at("Documents//x.txt")}}, urlOf("Documents/x.txt")},
      {"file URL", {{"path", urlOf("Documents/x.txt")}}, urlOf("Documents/x.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = call("getUri", c.options);
    ASSERT_TRUE(result->only().resolved) << result->only().message;
    EXPECT_FALSE(result->only().keepAlive);
    EXPECT_EQ(*result->only().data, (JsObject{{"uri", c.uri}}));
  }
  EXPECT_FALSE(container.exists("Documents/a"));
}

// An unknown word is treated differently in the two options: in "directory" it means Documents,
// but in "toDirectory" it counts as absent, and the destination follows "directory". That is why
// "documents" in small letters lands in the cache here.
TEST_F(Dispatch, ToDirectoryDefaultsToTheSearchPathOfDirectory) {
  container.writeFile("Library/Caches/a.txt", "a");
  struct Case {
    const char* name;
    JsObject extra;
    std::string landsIn;
  };
  const std::vector<Case> cases{
      {"absent", {}, "Library/Caches/"},
      {"empty", {{"toDirectory", ""}}, "Library/Caches/"},
      {"unknown word", {{"toDirectory", "documents"}}, "Library/Caches/"},
      {"known word", {{"toDirectory", "DOCUMENTS"}}, "Documents/"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name for each case, copy0.txt, copy1.txt and so on, so a file left by an earlier case
    // can't satisfy a later one.
    const std::string to = "copy" + std::to_string(n++) + ".txt";
    JsObject options{{"from", "a.txt"}, {"to", to}, {"directory", "CACHE"}};
    // insert leaves existing keys alone, so extra can only add "toDirectory" and not replace one
    // of the common options.
    options.insert(c.extra.begin(), c.extra.end());
    auto result = call("copy", options);
    ASSERT_TRUE(result->only().resolved) << result->only().message;
    EXPECT_EQ(*result->only().data, (JsObject{{"uri", urlOf(c.landsIn + to)}}));
    EXPECT_EQ(container.readFile(c.landsIn + to), "a");
  }
}

TEST_F(Dispatch, PermissionsAreGrantedAndEveryFinalResolveClearsKeepAlive) {
  for (const char* method : {"checkPermissions", "requestPermissions"}) {
    SCOPED_TRACE(method);
    // Made without any options, which the permission methods have to accept because they need
    // none.
    auto c = std::make_shared<RecordingCall>(method, std::nullopt);
    // Set beforehand, so that the false seen later proves that resolving cleared it, and isn't
    // just the initial value.
    c->setKeepAlive(true);
    ASSERT_TRUE(plugin.invoke(method, c));
    ASSERT_TRUE(c->only().resolved);
    EXPECT_FALSE(c->only().keepAlive);
    EXPECT_EQ(*c->only().data, (JsObject{{"publicStorage", "granted"}}));
  }
  container.makeDirectory("Documents/d");
  // The order matters: rmdir comes last because it removes the folder that the methods before it
  // need.
  for (const char* method : {"readdir", "stat", "getUri", "rmdir"}) {
    SCOPED_TRACE(method);
    auto c = std::make_shared<RecordingCall>(method,
                                             JsObject{{"path", "d"}, {"directory", "DOCUMENTS"}});
    c->setKeepAlive(true);
    ASSERT_TRUE(plugin.invoke(method, c));
    ASSERT_TRUE(c->only().resolved) << c->only().message;
    EXPECT_FALSE(c->only().keepAlive);
  }
}

// The listing's items are the objects "stat" gives for each entry (a link to a file as the link
// itself), in the listing's order.
TEST_F(Dispatch, ReaddirGivesEachEntryAsStatDoes) {
  container.writeFile("Documents/d/a b.txt", "12345");
  // The name mixes an accented letter with "#" and "?", which would start a fragment or a query if
  // they went into a URL unencoded.
  container.writeFile("Documents/d/\xC3\xA9#1?.txt", "");
  container.makeDirectory("Documents/d/sub");
  // The relative target counts from the link's own folder, so it points at the file beside it.
  std::filesystem::create_symlink("a b.txt", container.at("Documents/d/link"));
  auto listing = call("readdir", {{"path", "d"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(listing->only().resolved) << listing->only().message;
  // The "files" list is the only key of the result.
  ASSERT_EQ(listing->only().data->size(), 1u);
  const JsArray& files = *listing->only().data->at("files").asArray();
  ASSERT_EQ(files.size(), 4u);
  for (const JsValue& file : files) {
    const JsObject& item = *file.asObject();
    const std::string name = *item.at("name").asString();
    SCOPED_TRACE(name);
    // Goes back through the plug-in with the listed name, so the name has to be usable in a path
    // as it stands.
    auto stat = call("stat", {{"path", "d/" + name}, {"directory", "DOCUMENTS"}});
    ASSERT_TRUE(stat->only().resolved) << stat->only().message;
    EXPECT_EQ(item, *stat->only().data);
  }
}

// The counterpart of the resolve test: a rejection doesn't touch the flag, so it is still true at
// the moment of settling.
TEST_F(Dispatch, RejectionsLeaveKeepAliveAsItWas) {
  auto c = std::make_shared<RecordingCall>(
      "stat", JsObject{{"path", "nothing.txt"}, {"directory", "DOCUMENTS"}});
  c->setKeepAlive(true);
  plugin.invoke("stat", c);
  ASSERT_FALSE(c->only().resolved);
  EXPECT_TRUE(c->only().keepAlive);
}

TEST_F(Dispatch, TheServiceIsOverTheFileManagerThePluginWasMadeWith) {
  // A container apart from the fixture's, so the URL below shows which file manager the service
  // uses. It is declared before the plug-in and therefore outlives it.
  TempContainer other;
  FilesystemPlugin elsewhere(other.fileManager());
  elsewhere.onLoad();
  elsewhere.onLoad();  // a new service, over the same file manager
  auto result = callOn(elsewhere, "getUri", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  // A service built over a default file manager, or over the fixture's, would give a URL in
  // another place.
  EXPECT_EQ(
      *result->only().data,
      (JsObject{{"uri", platform::URL::fileURL(other.at("Documents/a.txt")).absoluteString()}}));
}

}  // namespace
}  // namespace mev::testing
