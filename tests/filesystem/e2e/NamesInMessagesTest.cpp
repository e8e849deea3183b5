// What the messages of writes, new folders, renames and copies name: a path that names no item
// is an invalid path, and a move or copy that fails names the item that could not be moved.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppFixture.h"

namespace mev::testing {
namespace {

using NamesInMessages = AppFixture;

// Runs each path through writeFile, mkdir and open in both writing modes, with and without
// "recursive". All must give the same code 6 and the same message, so the check of the path has to
// come before any look at the parent directory.
TEST_F(NamesInMessages, AFileOrAFolderToMakeWhosePathNamesTheDirectoryItself) {
  container.makeDirectory("Documents/sub");
  const std::string reason = "The path names the directory itself, not an item in it.";
  struct Case {
    const char* path;
    const char* directory;
  };
  // LIBRARY_NO_CLOUD does not exist yet: the path is what is wrong, not a missing parent.
  const std::vector<Case> cases{{"/", "DOCUMENTS"},       {".", "DOCUMENTS"},
                                {"", "DOCUMENTS"},        {"./", "DOCUMENTS"},
                                {"sub/..", "DOCUMENTS"},  {"", "LIBRARY_NO_CLOUD"},
                                {"/", "LIBRARY_NO_CLOUD"}};
  // Both the order of the rows and the earlier calls are harmless to later ones, because a
  // rejected call must change nothing on disk.
  for (const auto& c : cases) {
    const std::string path = c.path;
    // An empty path is left out together with its quotes: "" gives "Invalid path: ...", while
    // "sub/.." gives "Invalid 'sub/..' path: ...". The path is quoted as the caller sent it, not
    // as resolved.
    const std::string message =
        "Invalid " + (path.empty() ? std::string() : "'" + path + "' ") + "path: " + reason;
    // With "recursive" the host may create missing parents, but that must not turn a path without
    // an item into a valid one.
    for (bool recursive : {false, true}) {
      SCOPED_TRACE(path + " in " + c.directory + (recursive ? " recursive" : ""));
      expectRejected(app.call("writeFile", {{"path", path},
                                            {"directory", c.directory},
                                            {"data", "x"},
                                            {"encoding", "utf8"},
                                            {"recursive", recursive}}),
                     6, message);
      expectRejected(
          app.call("mkdir", {{"path", path}, {"directory", c.directory}, {"recursive", recursive}}),
          6, message);
      for (const char* mode : {"w", "a"}) {
        SCOPED_TRACE(mode);
        expectRejected(app.call("open", {{"path", path},
                                         {"directory", c.directory},
                                         {"mode", mode},
                                         {"recursive", recursive}}),
                       6, message);
      }
    }
  }
  // Checked after the recursive calls as well: a rejected path must not leave the sandbox
  // directory behind as a side effect.
  EXPECT_FALSE(container.exists("Library/NoCloud"));
  // A path that leaves the directory keeps its own reason.
  expectRejectedWithPrefix(app.call("mkdir", {{"path", ".."}, {"directory", "DOCUMENTS"}}), 6,
                           "Invalid '..' path: Resolved path '");
}

// Covers two causes for both methods: a target whose parent is missing, and a folder sent into
// itself. The message must name the source, although in the first case it is the target's parent
// that doesn't exist.
TEST_F(NamesInMessages, AFailedMoveOrCopyNamesTheItemAndWhy) {
  container.writeFile("Documents/a.txt", "a");
  container.writeFile("Documents/folder/x.txt", "x");
  struct Case {
    const char* method;
    const char* from;
    const char* to;
    const char* message;
  };
  // The parent of "folder/inner" is "folder", which exists, so these rows can't fail for a missing
  // parent. What is refused is the target lying inside the source.
  const std::vector<Case> cases{
      {"rename", "a.txt", "no/such/dir/x.txt",
       "'rename' failed with: The file 'a.txt' couldn't be moved: No such file or directory"},
      {"copy", "a.txt", "no/such/dir/x.txt",
       "'copy' failed with: The file 'a.txt' couldn't be copied: No such file or directory"},
      {"rename", "folder", "folder/inner",
       "'rename' failed with: The file 'folder' couldn't be moved: A folder can't be put inside "
       "itself."},
      {"copy", "folder", "folder/inner",
       "'copy' failed with: The file 'folder' couldn't be copied: A folder can't be put inside "
       "itself."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.from + " to " + c.to);
    expectRejected(app.call(c.method, {{"from", c.from}, {"to", c.to}, {"directory", "DOCUMENTS"}}),
                   13, c.message);
  }
  // A failed rename must keep its source, and a failed copy must not damage it.
  EXPECT_EQ(container.readFile("Documents/a.txt"), "a");
  EXPECT_EQ(container.readFile("Documents/folder/x.txt"), "x");
  // Neither the missing parents nor a partly made copy may remain after the failures.
  EXPECT_FALSE(container.exists("Documents/no"));
  EXPECT_FALSE(container.exists("Documents/folder/inner"));
}

}  // namespace
}  // namespace mev::testing
