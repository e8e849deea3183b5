/*
 * Checks how MEVFILEManager::getFileURL turns a path and a search path into a file URL, and which
 * error it gives when it can't. The cases cover paths below a directory type, raw paths and file
 * URLs, symbolic links, and paths that leave their directory. Two file managers derived from
 * PosixFileManager stand between the service and the disk: one records the backup flags it is
 * asked to set, the other lists no directories. Expected values are built from the test's own
 * container, so they follow wherever that container lies. The last test exercises the
 * slash-collapsing text function by itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <variant>

#include "LibraryFixture.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"
#include "mev/platform/foundation/PosixFileManager.h"

namespace mev::testing {
namespace {

using platform::URL;
namespace fs = std::filesystem;

MEVFILESearchPath inDirectory(MEVFILEDirectoryType type) {
  return MEVFILESearchPath::directory(type);
}

class PathResolution : public LibraryFixture {
 protected:
  std::string fileURLText(const std::string& relative) const {
    return "file://" + container.at(relative);
  }
};

TEST_F(PathResolution, DirectoryAndRawPaths) {
  container.makeDirectory("Documents/Docs");
  container.makeDirectory("outside");
  container.writeFile("Documents/a.txt", "a");
  // The link lies inside Documents but leads to its sibling, so "link/x.txt" looks contained as
  // text and only following the link shows that it ends at outside/x.txt.
  fs::create_directory_symlink(container.at("outside"), container.at("Documents/link"));

  struct Case {
    const char* name;
    std::string path;
    MEVFILESearchPath searchPath;
    std::string expected;  // URL text, or the error's description
    // Decides how expected is read: as the URL of a success when false, as the error's description
    // when true.
    bool fails = false;
  };
  const auto document = inDirectory(MEVFILEDirectoryType::document);
  const auto raw = MEVFILESearchPath::raw();
  // A final slash marks a directory. "Docs" gets one because it exists as a directory, and "a/b/c"
  // because it is missing and has no extension, while "a/b/c.txt" stays without. The escape cases
  // report the path after dot-dots and links are followed. "../DocumentsOld/x.txt" is there
  // because "DocumentsOld" begins with "Documents", so a bare comparison of text prefixes would
  // let it through.
  const Case cases[] = {
      {"empty path is the directory", "", document, fileURLText("Documents/")},
      {"dot-dot inside stays as written", "sub/../x.txt", document,
       fileURLText("Documents/sub/../x.txt")},
      {"existing file", "a.txt", document, fileURLText("Documents/a.txt")},
      {"existing directory gains slash", "Docs", document, fileURLText("Documents/Docs/")},
      {"nested missing path gains slash", "a/b/c", document, fileURLText("Documents/a/b/c/")},
      {"missing file with extension", "a/b/c.txt", document, fileURLText("Documents/a/b/c.txt")},
      {"runs of slashes collapse", "a//b///c.txt", document, fileURLText("Documents/a/b/c.txt")},
      {"blank is percent-encoded", "my notes.txt", document,
       fileURLText("Documents/my%20notes.txt")},
      {"escape through dot-dot", "../outside.txt", document,
       "Resolved path '" + container.at("outside.txt") + "' is outside of directory '" +
           container.at("Documents") + "'.",
       true},
      {"sibling sharing the name's prefix", "../DocumentsOld/x.txt", document,
       "Resolved path '" + container.at("DocumentsOld/x.txt") + "' is outside of directory '" +
           container.at("Documents") + "'.",
       true},
      {"symbolic link pointing outside", "link/x.txt", document,
       "Resolved path '" + container.at("outside/x.txt") + "' is outside of directory '" +
           container.at("Documents") + "'.",
       true},
      {"cache", "x.txt", inDirectory(MEVFILEDirectoryType::cache),
       fileURLText("Library/Caches/x.txt")},
      {"library", "x.txt", inDirectory(MEVFILEDirectoryType::library),
       fileURLText("Library/x.txt")},
      {"temporary", "x.txt", inDirectory(MEVFILEDirectoryType::temporary),
       fileURLText("tmp/x.txt")},
      {"not synced library before it exists", "",
       inDirectory(MEVFILEDirectoryType::notSyncedLibrary), fileURLText("Library/NoCloud/")},
      {"raw empty text", "", raw, "Can't create URL for path ''.", true},
      {"raw absolute path", container.at("Documents/a.txt"), raw, fileURLText("Documents/a.txt")},
      {"raw file URL", fileURLText("Documents/a.txt"), raw, fileURLText("Documents/a.txt")},
      {"raw absolute path with runs", container.at("Documents//a.txt"), raw,
       fileURLText("Documents/a.txt")},
      {"raw file URL with runs", "file://" + container.path() + "//Documents///a.txt", raw,
       fileURLText("Documents/a.txt")},
      {"raw existing directory", container.at("Documents"), raw, fileURLText("Documents/")},
      {"raw outside every sandbox directory", "file:///var/a//b///c.txt", raw,
       "file:///var/a/b/c.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolved = manager.getFileURL(c.path, c.searchPath);
    if (c.fails) {
      // The streamed text is evaluated only if the assertion fails, that is, when resolved does
      // hold a URL, so reading it here is valid. The success branch relies on the same rule to
      // read the error.
      ASSERT_FALSE(resolved.has_value()) << resolved->absoluteString();
      EXPECT_TRUE(resolved.error().is<MEVFILEFileManagerError>());
      EXPECT_EQ(resolved.error().localizedDescription(), c.expected);
    } else {
      ASSERT_TRUE(resolved.has_value()) << resolved.error().localizedDescription();
      EXPECT_EQ(resolved->absoluteString(), c.expected);
    }
  }
  // The table asked for the not synced library, so this shows that asking for a URL leaves the
  // disk as it was.
  EXPECT_FALSE(container.exists("Library/NoCloud")) << "resolution created the directory";
}

// The table compares only descriptions. This test reads the error's parts: both paths are
// absolute, and "../x.txt" taken from Documents has become x.txt directly in the container, with
// no dot-dot left.
TEST_F(PathResolution, EscapeCarriesCanonicalPaths) {
  auto resolved = manager.getFileURL("../x.txt", inDirectory(MEVFILEDirectoryType::document));
  ASSERT_FALSE(resolved.has_value());
  // as gives a null pointer when the error is of another type, so the check below has to come
  // before the first use of error.
  const auto* error = resolved.error().as<MEVFILEFileManagerError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->errorCase(), MEVFILEFileManagerError::Case::pathEscapesDirectory);
  EXPECT_EQ(error->path(), container.at("x.txt"));
  EXPECT_EQ(error->directory(), container.at("Documents"));
}

// None of the three link targets exists, so a check that followed links only to existing files
// would take the links themselves as the final place and accept all of them.
TEST_F(PathResolution, DanglingLinksAreSeenWhereTheyPoint) {
  container.makeDirectory("Documents/sub");
  fs::create_symlink(container.at("outside/new.txt"), container.at("Documents/away.txt"));
  // A relative target counts from the folder that holds the link: two steps up from Documents/sub
  // is the container, which gives outside/new.txt, the same place as the absolute link above.
  fs::create_symlink("../../outside/new.txt", container.at("Documents/sub/relative.txt"));
  fs::create_symlink("missing.txt", container.at("Documents/sub/inside.txt"));
  const auto document = inDirectory(MEVFILEDirectoryType::document);

  for (const char* path : {"away.txt", "sub/relative.txt"}) {
    SCOPED_TRACE(path);
    auto resolved = manager.getFileURL(path, document);
    ASSERT_FALSE(resolved.has_value()) << resolved->absoluteString();
    const auto* error = resolved.error().as<MEVFILEFileManagerError>();
    ASSERT_NE(error, nullptr);
    // The error names the place the link points to, not the link's own path.
    EXPECT_EQ(error->path(), container.at("outside/new.txt"));
  }
  // This link leads to Documents/sub/missing.txt, which is still inside, so it is accepted. The
  // URL keeps the name of the link and isn't rewritten to the target.
  auto inside = manager.getFileURL("sub/inside.txt", document);
  ASSERT_TRUE(inside.has_value()) << inside.error().localizedDescription();
  EXPECT_EQ(inside->absoluteString(), fileURLText("Documents/sub/inside.txt"));
}

// A raw path has no directory to be held in, so the expected value depends on the working
// directory of the test process and is computed at run time.
TEST_F(PathResolution, RelativeRawPathIsTakenAgainstTheCurrentDirectory) {
  auto resolved = manager.getFileURL("x.txt", MEVFILESearchPath::raw());
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->path(), (fs::current_path() / "x.txt").string());
}

// A file manager that records the backup flags it is asked to set, and what they answered.
class RecordingBackupFlags : public platform::PosixFileManager {
 public:
  using PosixFileManager::PosixFileManager;
  // Passes the request on to the real file manager first, so that the recorded outcome is what the
  // disk answered, and returns that same result to the service.
  platform::Result<void> setExcludedFromBackup(const URL& url, bool excluded) const override {
    auto result = PosixFileManager::setExcludedFromBackup(url, excluded);
    calls.push_back({url.absoluteString(), excluded, result.has_value()});
    return result;
  }
  struct Call {
    std::string url;
    bool excluded;
    bool succeeded;
    // Needed to compare whole lists of calls with EXPECT_EQ.
    friend bool operator==(const Call&, const Call&) = default;
  };
  // Mutable because the overridden method is const and still has to add to the list. The test
  // keeps its own shared pointer to the manager to read it.
  mutable std::vector<Call> calls;
};

// Resolves twice, before and after the directory is made, and expects one request for the flag
// each time, so the mark isn't limited to the first use.
TEST_F(PathResolution, NotSyncedLibraryIsMarkedAtEveryResolution) {
  auto recording = std::make_shared<RecordingBackupFlags>(container.path());
  MEVFILEManager service(recording);
  const auto noCloud = inDirectory(MEVFILEDirectoryType::notSyncedLibrary);
  // Without a final slash, as the flag is set on the URL of the directory itself and not on the
  // URL that is returned for the path below it.
  const std::string directory = fileURLText("Library/NoCloud");

  // Before the directory exists the flag cannot be set; resolution succeeds all the same.
  auto before = service.getFileURL("x.txt", noCloud);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->absoluteString(), fileURLText("Library/NoCloud/x.txt"));
  // The one call asked for exclusion (true) and failed (false), yet the resolution above had a
  // value: a flag that can't be set isn't reported to the caller.
  EXPECT_EQ(recording->calls, (std::vector<RecordingBackupFlags::Call>{{directory, true, false}}));
  EXPECT_FALSE(container.exists("Library/NoCloud"));

  container.makeDirectory("Library/NoCloud");
  // Drops the call from the first half, so that the size below counts the second resolution alone.
  recording->calls.clear();
  ASSERT_TRUE(service.getFileURL("", noCloud));
  ASSERT_EQ(recording->calls.size(), 1u);
  EXPECT_EQ(recording->calls[0].url, directory);
  EXPECT_TRUE(recording->calls[0].excluded);
}

// A file manager whose directory lookup lists nothing.
class NoDirectories : public platform::PosixFileManager {
 public:
  using PosixFileManager::PosixFileManager;
  std::vector<URL> urls(platform::SearchPathDirectory) const override { return {}; }
};

// An empty lookup is the one way these four types fail here. The message quotes the requested
// path, "a/b.txt", and not a directory, since none was found.
TEST_F(PathResolution, DirectoryNotFoundOnlyWhenTheLookupListsNone) {
  MEVFILEManager bare(std::make_shared<NoDirectories>(container.path()));
  for (auto type : {MEVFILEDirectoryType::cache, MEVFILEDirectoryType::document,
                    MEVFILEDirectoryType::library, MEVFILEDirectoryType::notSyncedLibrary}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto resolved = bare.getFileURL("a/b.txt", inDirectory(type));
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().localizedDescription(), "Can't find directory at path 'a/b.txt'.");
  }
  // The temporary directory still resolves with the empty lookup, so it doesn't depend on urls().
  EXPECT_TRUE(bare.getFileURL("a/b.txt", inDirectory(MEVFILEDirectoryType::temporary)));
}

TEST(CollapseSlashRuns, MatchesTheLookbehindReplacement) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"file:///var/a//b///c.txt", "file://var/a/b/c.txt"},
      {"file:////x", "file://x"},
      {"http://h//p", "http://h/p"},
      {"http://h/p", "http://h/p"},
      {"a//b", "a/b"},
      {"//x", "/x"},
      {"x//", "x/"},
      {"a:/b", "a:/b"},
      {"a:b//c", "a:b/c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MEVFILEManager::collapseSlashRuns(c.text), c.expected);
  }
}

}  // namespace
}  // namespace mev::testing
