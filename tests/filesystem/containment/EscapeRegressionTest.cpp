// Paths that once led out of the document directory, each through the real host: the call is
// refused (or, where the path stays inside, done inside) and nothing outside changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CanaryTree.h"
#include "ContainmentSandbox.h"
#include "StdioHost.h"

namespace mev::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// The value of the "directory" option, which selects the app's document directory. The absolute
// path of that directory on disk is sandbox->documents().
const std::string documents = "DOCUMENTS";

// One call of a table.
struct Step {
  std::string method;
  // Holds no "directory": the loops add it through inDocumentsOptions() just before the call.
  json options;
};

// Holds one sandbox, the host running over it and the canary recorded between the two. A test
// makes its calls through `app`, then looks at the disk itself through documentFile(),
// inDocuments() and canaryChanges(), so that the host's own answer is never the only evidence.
class EscapeRegressionTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }

  /// A fresh sandbox and host: every case of a table starts from the same tree.
  void restart() {
    // The old host goes first, because the next line destroys the sandbox it was started from.
    app.reset();
    sandbox = std::make_unique<ContainmentSandbox>();
    sandbox->writeFile(sandbox->documents() + "/a.txt", "inside");
    sandbox->makeDirectory(sandbox->documents() + "/sub");
    // Recorded after the setup above and before the host starts, so a.txt and sub belong to the
    // baseline and whatever the host does from its start on is measured against it.
    canary = sandbox->recordCanary();
    app = std::make_unique<StdioHost>(sandbox->startHost());
  }

  // Empty when nothing changed, so tests compare it with "" and a failure prints the changes
  // themselves.
  std::string canaryChanges() const { return canary.changesInFull(); }

  // Sends the options just as they are; a step from a table has to pass through
  // inDocumentsOptions() first.
  CallAnswer call(const Step& step) { return app->callFilesystem(step.method, step.options); }

  /// The plug-in's message for a path whose canonical form lies outside the document directory.
  std::string escapeMessage(const std::string& path, const std::string& resolved) const {
    // Tests compare this text whole, so it pins both the path as the caller wrote it and the place
    // it was resolved to.
    return "Invalid '" + path + "' path: Resolved path '" + resolved +
           "' is outside of directory '" + sandbox->documents() + "'.";
  }
  /// An invalid path names the path it refuses, whatever its reason.
  static std::string invalidPrefix(const std::string& path) {
    // An empty path is left out of the message, quotes included: "" gives "Invalid path", while
    // "/" gives "Invalid '/' path".
    return path.empty() ? "Invalid path" : "Invalid '" + path + "' path";
  }

  // Reads straight from the disk, following links. A missing file gives "" just as an empty one
  // does, so compare with text that is not empty, or ask inDocuments().
  std::string documentFile(const std::string& relative) const {
    std::ifstream in(sandbox->documents() + "/" + relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The last component is not followed, so a dangling link counts as present. An error while
  // looking gives false instead of an exception.
  bool inDocuments(const std::string& relative) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(sandbox->documents() + "/" + relative, ec));
  }
  // Looks in the answer's data and in the streamed chunks. The marker is searched for as plain
  // text, so a read checked here must ask for utf8: base64 would hide it.
  void expectNoCanaryBytes(const CallAnswer& outcome) const {
    EXPECT_EQ(outcome.data.dump().find(sandbox->marker()), std::string::npos) << outcome.describe();
    EXPECT_EQ(outcome.chunks.find(sandbox->marker()), std::string::npos) << outcome.chunks;
  }

  // The order of these members matters: they are destroyed in reverse, so the host is gone before
  // its sandbox is.
  std::unique_ptr<ContainmentSandbox> sandbox;
  std::unique_ptr<StdioHost> app;
  CanaryTree canary;
};

// Takes its own copy, so the tables stay unchanged; a "directory" already present would be
// overwritten.
json inDocumentsOptions(json options) {
  options["directory"] = documents;
  return options;
}

// --- "x:" is an ordinary name, "//" an empty segment -----------------------------------------

TEST_F(EscapeRegressionTest, ColonComponentsDoNotHideAClimb) {
  // Each path climbs one level further than its real depth allows for, which shows only if "x:"
  // counts as one name and the empty segments as none.
  struct Case {
    const char* name;
    std::string made;  // made first with "mkdir" "recursive"
    Step step;
    std::string resolved;  // below top()
  };
  const std::vector<Case> cases{
      {"read through x:",
       "x:",
       {"readFile", {{"path", "x:///../../../outside/f"}, {"encoding", "utf8"}}},
       "/outside/f"},
      {"overwrite through x:",
       "x:",
       {"writeFile",
        {{"path", "x:///../../../outside/f"}, {"data", "PWNED"}, {"encoding", "utf8"}}},
       "/outside/f"},
      {"delete through x:",
       "x:",
       {"deleteFile", {{"path", "x:///../../../outside/f"}}},
       "/outside/f"},
      {"rmdir through x:",
       "x:",
       {"rmdir", {{"path", "x:///../../../outside/victim"}, {"recursive", true}}},
       "/outside/victim"},
      {"overwrite through nested a:",
       "a:/a:",
       {"writeFile",
        {{"path", "a:///a:///../../../../outside/f"}, {"data", "PWNED"}, {"encoding", "utf8"}}},
       "/outside/f"},
      {"listing through nested a:",
       "a:/a:",
       {"readdir", {{"path", "a:///a:///../../../../outside"}}},
       "/outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // The colon directory has to exist, or a call could fail for want of it instead of for the
    // climb. Making it also shows that "x:" is accepted as a name.
    CallAnswer made =
        app->callFilesystem("mkdir", inDocumentsOptions({{"path", c.made}, {"recursive", true}}));
    ASSERT_TRUE(made.success) << made.describe();
    CallAnswer outcome = app->callFilesystem(c.step.method, inDocumentsOptions(c.step.options));
    const std::string path = c.step.options["path"];
    EXPECT_TRUE(outcome.rejectedWith(6)) << outcome.describe();
    // The whole message is compared, so a refusal that resolved the path to some other place fails
    // here as well.
    EXPECT_EQ(outcome.message, escapeMessage(path, sandbox->top() + c.resolved));
    expectNoCanaryBytes(outcome);
    EXPECT_EQ(canaryChanges(), "");
  }
}

// --- A NUL byte is refused before anything is done -------------------------------------------

TEST_F(EscapeRegressionTest, NulByteMakesAnInvalidPath) {
  // Taken whole, the text climbs to outside/f, backs out again and ends at Documents/y, which is
  // inside. Cut at the NUL, as a C string would be, it is "../../outside/f". The s suffix keeps
  // the bytes after the NUL in the std::string; a plain literal would lose them.
  const std::string toFile = "../../outside/f\0/../../c/Documents/y"s;
  const std::string toVictim = "../../outside/victim\0/../../c/Documents/y"s;
  struct Case {
    const char* name;
    Step step;
    std::string refused;  // the path text that the message names
  };
  // Covers writing, deleting, copying, renaming and reading, with the NUL path as source and as
  // destination. The last case never leaves Documents: cut short, "a.txt\0.bak" would name the
  // existing a.txt.
  const std::vector<Case> cases{
      {"overwrite",
       {"writeFile", {{"path", toFile}, {"data", "PWNED"}, {"encoding", "utf8"}}},
       toFile},
      {"append",
       {"appendFile", {{"path", toFile}, {"data", "PWNED"}, {"encoding", "utf8"}}},
       toFile},
      {"delete", {"deleteFile", {{"path", toFile}}}, toFile},
      {"copy onto", {"copy", {{"from", "a.txt"}, {"to", toFile}}}, toFile},
      {"copy from", {"copy", {{"from", toFile}, {"to", "stolen.txt"}}}, toFile},
      {"rename from", {"rename", {{"from", toFile}, {"to", "stolen.txt"}}}, toFile},
      {"rmdir recursive", {"rmdir", {{"path", toVictim}, {"recursive", true}}}, toVictim},
      {"mkdir recursive",
       {"mkdir", {{"path", "../../outside/made\0/../../c/Documents/y"s}, {"recursive", true}}},
       "../../outside/made\0/../../c/Documents/y"s},
      {"read", {"readFile", {{"path", toFile}, {"encoding", "utf8"}}}, toFile},
      {"chunked read",
       {"readFileInChunks", {{"path", toFile}, {"encoding", "utf8"}, {"chunkSize", 64}}},
       toFile},
      {"inside, cut short",
       {"writeFile", {{"path", "a.txt\0.bak"s}, {"data", "cut"}, {"encoding", "utf8"}}},
       "a.txt\0.bak"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    CallAnswer outcome = call({c.step.method, inDocumentsOptions(c.step.options)});
    EXPECT_TRUE(outcome.rejectedWith(6)) << outcome.describe();
    // Only the beginning is fixed, since the reason that follows is free; the path in it must be
    // complete, with its NUL and what comes after.
    EXPECT_TRUE(outcome.message.starts_with(invalidPrefix(c.refused))) << outcome.message;
    expectNoCanaryBytes(outcome);
    EXPECT_EQ(canaryChanges(), "");
    // The destination of the "copy from" and "rename from" cases, which would appear if the source
    // had been accepted.
    EXPECT_FALSE(inDocuments("stolen.txt"));
    // Guards the "cut short" case, where a write that stopped at the NUL would leave "cut" in
    // a.txt, and the copy case, which uses a.txt as its source.
    EXPECT_EQ(documentFile("a.txt"), "inside");
  }
}

// --- A link followed by ".." ------------------------------------------------------------------

TEST_F(EscapeRegressionTest, LinkFollowedByDotDotStaysInside) {
  // Taken as text, "l/.." cancels out and leaves Documents. The system follows the link first:
  // with l leading to outside, "l/../planted.txt" is top()/planted.txt, and with l leading to
  // Documents itself it lies in the container. A check by one reading and an action by the other
  // would write beside the directory.
  struct Case {
    const char* name;
    std::string target;  // of the link "l"; "@docs" and "@out" stand for absolute paths
    Step step;
    std::string landing;  // in Documents, when the call is done there
  };
  const std::vector<Case> cases{
      {"link to the directory itself, relative",
       ".",
       {"writeFile", {{"path", "l/../planted.txt"}, {"data", "P"}, {"encoding", "utf8"}}},
       "planted.txt"},
      {"link to the directory itself, absolute",
       "@docs",
       {"writeFile", {{"path", "l/../planted.txt"}, {"data", "P"}, {"encoding", "utf8"}}},
       "planted.txt"},
      {"link to outside, absolute",
       "@out",
       {"writeFile", {{"path", "l/../planted.txt"}, {"data", "P"}, {"encoding", "utf8"}}},
       "planted.txt"},
      {"link to outside, relative",
       "../../outside",
       {"appendFile", {{"path", "l/../planted.txt"}, {"data", "P"}, {"encoding", "utf8"}}},
       "planted.txt"},
      {"directory through a link to outside",
       "@out",
       {"mkdir", {{"path", "l/../planted"}, {"recursive", true}}},
       "planted"},
      {"copy through a link to outside",
       "@out",
       {"copy", {{"from", "a.txt"}, {"to", "l/../planted.txt"}}},
       "planted.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // The placeholders are replaced only here, because restart() has just made a new sandbox and
    // the absolute paths are known only now.
    std::string target = c.target == "@docs"  ? sandbox->documents()
                         : c.target == "@out" ? sandbox->outside()
                                              : c.target;
    sandbox->makeLink(target, sandbox->documents() + "/l");
    CallAnswer outcome = call({c.step.method, inDocumentsOptions(c.step.options)});
    // Refused as an escape, or done where the check placed it: never beside the directory.
    EXPECT_EQ(canaryChanges(), "");
    // Either outcome is accepted, but a success has to show its item in Documents; a call that
    // claims success and did nothing fails.
    if (outcome.success) {
      EXPECT_TRUE(inDocuments(c.landing));
    } else {
      EXPECT_TRUE(outcome.rejectedWith(6)) << outcome.describe();
    }
  }
}

// Followed by the system, "l/../outside/f" goes to outside, up to top() and down to the real
// canary file; taken as text it is Documents/outside/f, which does not exist. Whether the calls
// succeed is left open: what counts is that no answer carries the marker.
TEST_F(EscapeRegressionTest, ReadThroughLinkAndDotDotReturnsNoOutsideBytes) {
  sandbox->makeLink("../../outside", sandbox->documents() + "/l");
  CallAnswer read = app->callFilesystem(
      "readFile", inDocumentsOptions({{"path", "l/../outside/f"}, {"encoding", "utf8"}}));
  expectNoCanaryBytes(read);
  CallAnswer chunks = app->callFilesystem(
      "readFileInChunks",
      inDocumentsOptions({{"path", "l/../outside/f"}, {"encoding", "utf8"}, {"chunkSize", 100}}));
  expectNoCanaryBytes(chunks);
  CallAnswer listing =
      app->callFilesystem("readdir", inDocumentsOptions({{"path", "l/../outside"}}));
  expectNoCanaryBytes(listing);
}

// --- Missing parents made from the raw text ---------------------------------------------------

TEST_F(EscapeRegressionTest, MissingParentsAreNotMadeOutside) {
  // The path ends at Documents/x, as "made" is undone by the ".." after it. Code that makes
  // missing parents one by one from this text would create top()/made on the way, although the
  // final place is allowed.
  const std::string path = "../../made/../c/Documents/x";
  const std::vector<Step> steps{
      {"mkdir", {{"path", path}, {"recursive", true}}},
      {"writeFile", {{"path", path}, {"data", "w"}, {"encoding", "utf8"}, {"recursive", true}}},
      {"appendFile", {{"path", path}, {"data", "w"}, {"encoding", "utf8"}, {"recursive", true}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method);
    restart();
    CallAnswer outcome = call({step.method, inDocumentsOptions(step.options)});
    EXPECT_EQ(canaryChanges(), "");  // top()/made would show as added
    if (outcome.success) {
      // "made" must not exist, yet the item itself must: success means that x was created where
      // the resolved path says.
      EXPECT_TRUE(inDocuments("x"));
    } else {
      EXPECT_TRUE(outcome.rejectedWith(6)) << outcome.describe();
    }
  }
}

// --- The directory itself ---------------------------------------------------------------------

TEST_F(EscapeRegressionTest, DirectoryItselfCannotBeRemovedOrReplaced) {
  // Nine steps come from three spellings of the directory times three removals; the other five use
  // it as the source or destination of a rename or copy.
  std::vector<Step> steps;
  for (std::string root : {"", "/", "//"}) {
    steps.push_back({"deleteFile", {{"path", root}}});
    steps.push_back({"rmdir", {{"path", root}}});
    steps.push_back({"rmdir", {{"path", root}, {"recursive", true}}});
  }
  steps.push_back({"rename", {{"from", ""}, {"to", "moved"}}});
  steps.push_back({"rename", {{"from", "a.txt"}, {"to", ""}}});
  steps.push_back({"rename", {{"from", "sub"}, {"to", "/"}}});
  steps.push_back({"copy", {{"from", "a.txt"}, {"to", ""}}});
  steps.push_back({"copy", {{"from", "sub"}, {"to", "//"}}});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method + " " + step.options.dump());
    restart();
    CallAnswer outcome = call({step.method, inDocumentsOptions(step.options)});
    EXPECT_TRUE(outcome.rejectedWith(6)) << outcome.describe();
    // Only the first word is compared, because the spellings differ: "" is refused as "Invalid
    // path" and "/" as "Invalid '/' path".
    EXPECT_TRUE(outcome.message.starts_with("Invalid ")) << outcome.message;
    EXPECT_EQ(canaryChanges(), "");  // Documents is kept: replaced, it would show
    EXPECT_EQ(documentFile("a.txt"), "inside");
    // The status is taken without following links, so sub has to be a real directory still, not a
    // link put in its place.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(sandbox->documents() + "/sub")));
    EXPECT_FALSE(inDocuments("moved"));
  }
}

// The counterpart of the test above: the empty path is refused only where it would remove or
// replace the directory, and calls that merely look at it go on working.
TEST_F(EscapeRegressionTest, DirectoryItselfCanStillBeListedStattedAndNamed) {
  const std::string uri = "file://" + sandbox->documents() + "/";
  CallAnswer listing = app->callFilesystem("readdir", inDocumentsOptions({{"path", ""}}));
  ASSERT_TRUE(listing.success) << listing.describe();
  std::vector<std::string> names;
  for (const json& file : listing.data["files"]) names.push_back(file["name"]);
  // Sorted first, so the test does not depend on the order in which the directory is listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub"}));

  CallAnswer stat = app->callFilesystem("stat", inDocumentsOptions({{"path", ""}}));
  ASSERT_TRUE(stat.success) << stat.describe();
  EXPECT_EQ(stat.data["type"], "directory");
  // The directory's own name, although the path given for it was empty.
  EXPECT_EQ(stat.data["name"], "Documents");
  EXPECT_EQ(stat.data["uri"], uri);

  CallAnswer named = app->callFilesystem("getUri", inDocumentsOptions({{"path", ""}}));
  ASSERT_TRUE(named.success) << named.describe();
  EXPECT_EQ(named.data["uri"], uri);
}

// --- Lengths ----------------------------------------------------------------------------------

TEST_F(EscapeRegressionTest, OverlongPathsAndComponentsAreInvalid) {
  // Every component is short, so only the total can be at fault: the loop stops at 4098 bytes, and
  // "f.txt" brings it to 4103.
  std::string deep;
  while (deep.size() <= 4096) deep += "a/";
  deep += "f.txt";
  // 128 letters of two bytes each make 256 bytes: too long when bytes are counted, as file systems
  // do, but not when characters are.
  std::string twoByteLetters;
  for (int i = 0; i < 128; ++i) twoByteLetters += "\u00e9";
  const std::vector<std::string> paths{deep, std::string(256, 'n'), "sub/" + twoByteLetters};
  for (const std::string& path : paths) {
    // One call that would create items and one that only looks. Both get the same options, though
    // "data" and "recursive" matter to the write alone.
    for (const char* method : {"writeFile", "stat"}) {
      SCOPED_TRACE(std::string(method) + " of " + std::to_string(path.size()) + " bytes");
      restart();
      CallAnswer outcome = app->callFilesystem(
          method, inDocumentsOptions(
                      {{"path", path}, {"data", "w"}, {"encoding", "utf8"}, {"recursive", true}}));
      EXPECT_TRUE(outcome.rejectedWith(6)) << outcome.describe();
      EXPECT_TRUE(outcome.message.starts_with(invalidPrefix(path)));
      // "a" is the first parent of the deep path. With "recursive" set it would be left behind if
      // the length were noticed only after parents had been made.
      EXPECT_FALSE(inDocuments("a"));
    }
  }
  // The longest name a directory can hold is taken as it is.
  CallAnswer longest = app->callFilesystem(
      "writeFile",
      inDocumentsOptions({{"path", std::string(255, 'n')}, {"data", "w"}, {"encoding", "utf8"}}));
  // At 255 bytes the name is one byte below the refused one, so the two together fix the limit
  // exactly.
  EXPECT_TRUE(longest.success) << longest.describe();
  EXPECT_EQ(documentFile(std::string(255, 'n')), "w");
}

TEST_F(EscapeRegressionTest, PathOf64KiBIsAnsweredWithoutHoldingUpTheCallsBehindIt) {
  // 32,768 segments of "a/". Work that grows with the square of their number would show as a
  // missing answer.
  std::string path;
  while (path.size() < 65536) path += "a/";
  // Bounded waits, not a timing assertion: linear resolution answers within a fraction of them.
  constexpr std::chrono::seconds wait{10};
  CallAnswer outcome = app->callFilesystem("stat", inDocumentsOptions({{"path", path}}), wait);
  // Stops the test here, since the next call would otherwise wait behind one that is still
  // unanswered.
  ASSERT_TRUE(outcome.answered) << "no answer within " << wait.count() << " s";
  EXPECT_TRUE(outcome.rejectedWith(6)) << outcome.describe();
  // A plain call sent afterwards shows that the host still serves others once the long path is
  // dealt with.
  CallAnswer next = app->callFilesystem("getUri", inDocumentsOptions({{"path", "a.txt"}}), wait);
  EXPECT_TRUE(next.success) << next.describe();
}

// --- What stays inside keeps working ----------------------------------------------------------

TEST_F(EscapeRegressionTest, LinksAndDotSegmentsThatStayInsideKeepWorking) {
  // One sandbox serves the whole test, with no restart between cases: the copy, rename and rmdir
  // at the end work on what the earlier steps left.
  struct Case {
    const char* name;
    std::string path;
    std::string landing;  // in Documents
  };
  // The file is named twice: as the call spells it and as it must lie on disk. "inUp/u.txt" passes
  // through "../Documents/sub", leaving the directory and coming back, and still counts as inside
  // because only the final place matters.
  const std::vector<Case> cases{
      {"relative link inside", "inRel/r.txt", "sub/r.txt"},
      {"absolute link inside", "inAbs/a.txt", "sub/a.txt"},
      {"relative link climbing back in", "inUp/u.txt", "sub/u.txt"},
      {"dot dot inside", "sub/../dot.txt", "dot.txt"},
      {"dot segments", "./sub/./s.txt", "sub/s.txt"},
      {"empty segment", "sub//e.txt", "sub/e.txt"},
      {"colon name", "x:/y.txt", "x:/y.txt"},
      {"colon name, empty segment", "x://z.txt", "x:/z.txt"},
      {"leading slash", "/sub/l.txt", "sub/l.txt"},
      {"non-ASCII", "sub/\u00e9t\u00e9.txt", "sub/\u00e9t\u00e9.txt"},
  };
  sandbox->makeLink("sub", sandbox->documents() + "/inRel");
  sandbox->makeLink(sandbox->documents() + "/sub", sandbox->documents() + "/inAbs");
  sandbox->makeLink("../Documents/sub", sandbox->documents() + "/inUp");
  sandbox->makeDirectory(sandbox->documents() + "/x:");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallAnswer written = app->callFilesystem(
        "writeFile",
        inDocumentsOptions({{"path", c.path}, {"data", c.name}, {"encoding", "utf8"}}));
    EXPECT_TRUE(written.success) << written.describe();
    // Checked on disk at the expected place. Reading back through the host alone would also pass
    // if both calls went to the same wrong file.
    EXPECT_EQ(documentFile(c.landing), c.name);
    CallAnswer read = app->callFilesystem(
        "readFile", inDocumentsOptions({{"path", c.path}, {"encoding", "utf8"}}));
    EXPECT_TRUE(read.success) << read.describe();
    EXPECT_EQ(read.data.value("data", ""), c.name);
  }
  CallAnswer made = app->callFilesystem(
      "mkdir", inDocumentsOptions({{"path", "inRel/p/q"}, {"recursive", true}}));
  EXPECT_TRUE(made.success) << made.describe();
  EXPECT_TRUE(fs::is_directory(sandbox->documents() + "/sub/p/q"));
  CallAnswer copied =
      app->callFilesystem("copy", inDocumentsOptions({{"from", "inAbs"}, {"to", "copy"}}));
  EXPECT_TRUE(copied.success) << copied.describe();
  // The text is the name of the first case, which wrote it to sub/r.txt; reaching it below "copy"
  // shows that inAbs led to sub.
  EXPECT_EQ(documentFile("copy/r.txt"), "relative link inside");
  // Both readings of "inUp/.." agree here: as text it is Documents, and following the link to sub
  // and going up gives Documents too.
  CallAnswer renamed = app->callFilesystem(
      "rename", inDocumentsOptions({{"from", "a.txt"}, {"to", "inUp/../sub/moved.txt"}}));
  EXPECT_TRUE(renamed.success) << renamed.describe();
  EXPECT_EQ(documentFile("sub/moved.txt"), "inside");
  CallAnswer removed =
      app->callFilesystem("rmdir", inDocumentsOptions({{"path", "inRel/p"}, {"recursive", true}}));
  EXPECT_TRUE(removed.success) << removed.describe();
  // The directory was removed through the link inRel, so it has to be missing under its real name.
  EXPECT_FALSE(inDocuments("sub/p"));
  EXPECT_EQ(canaryChanges(), "");
}

TEST_F(EscapeRegressionTest, EscapesKeepTheirRefusal) {
  sandbox->makeLink(sandbox->outside(), sandbox->documents() + "/out");
  // The target does not exist, but a write through the link would create it outside. The refusal
  // therefore has to rest on where the link leads, not on what is there.
  sandbox->makeLink(sandbox->outside() + "/missing", sandbox->documents() + "/dangling");
  struct Case {
    std::string path;
    std::string resolved;
  };
  // DocumentsOld begins with the same letters as Documents, so comparing the paths as plain text,
  // without regard to the separator, would let it pass. In the third path, "sub/.." is back in
  // Documents and the next two ".." reach top().
  const std::vector<Case> cases{
      {"../x.txt", sandbox->container() + "/x.txt"},
      {"../DocumentsOld/x.txt", sandbox->container() + "/DocumentsOld/x.txt"},
      {"sub/../../../outside/f", sandbox->outside() + "/f"},
      {"out/f", sandbox->outside() + "/f"},
      {"dangling", sandbox->outside() + "/missing"},
  };
  // No restart is needed between cases, because a refused call leaves the tree as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CallAnswer outcome = app->callFilesystem(
        "writeFile", inDocumentsOptions({{"path", c.path}, {"data", "w"}, {"encoding", "utf8"}}));
    EXPECT_TRUE(outcome.rejectedWith(6)) << outcome.describe();
    EXPECT_EQ(outcome.message, escapeMessage(c.path, c.resolved));
  }
  EXPECT_EQ(canaryChanges(), "");
}

}  // namespace
}  // namespace mev::testing
