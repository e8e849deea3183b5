/*
 * Runs readdir and stat of the plugin over real files in a container while subclassed file
 * managers make chosen lookups fail. Each such manager overrides a few steps of PosixFileManager,
 * is wrapped in a MEVFILEManager and reaches the plugin through setFileService, so the layers
 * above it run unchanged. One manager only pretends that an entry is gone, the other really
 * removes it in the middle of a listing; readdir has to answer both in the same way.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "PluginFixture.h"
#include "mev/MEVFilesystemLib/MEVFILEManager.h"
#include "mev/platform/foundation/PosixFileManager.h"

namespace mev::testing {
namespace {

/// A file manager over the container that hides items named "vanished.txt" (as if removed after
/// the listing) and reports no creation dates.
class FaultyFileManager final : public platform::PosixFileManager {
 public:
  using platform::PosixFileManager::PosixFileManager;

  using platform::PosixFileManager::attributesOfItem;
  using platform::PosixFileManager::fileExists;
  // For a hidden path the && stops before the base call, so isDirectory keeps the value the caller
  // put in.
  bool fileExists(const platform::URL& url, bool& isDirectory) const override {
    return !hidden(url.path()) && platform::PosixFileManager::fileExists(url, isDirectory);
  }
  platform::Result<platform::FileAttributes> attributesOfItem(
      const platform::URL& url) const override {
    // This has to come before the base lookup, which would succeed because the hidden file is
    // really on disk.
    if (hidden(url.path())) {
      return platform::fail(platform::Error::fromErrno(ENOENT, "opened", url.path(), false));
    }
    auto attributes = platform::PosixFileManager::attributesOfItem(url);
    if (attributes) attributes->erase(platform::FileAttributeKey::creationDate);
    return attributes;
  }
  // A listing's own lookups carry the same faults: a hidden entry's fails, as it would once the
  // entry is gone.
  platform::Result<std::vector<platform::DirectoryEntry>> contentsOfDirectoryWithAttributes(
      const platform::URL& url) const override {
    auto entries = platform::PosixFileManager::contentsOfDirectoryWithAttributes(url);
    if (!entries) return entries;
    for (platform::DirectoryEntry& entry : *entries) {
      // The hidden entry stays in the list and loses only its attributes. If it were dropped, the
      // directory would just look smaller and readdir would have no failed lookup to report.
      if (hidden(entry.url.path())) {
        entry.attributes.reset();
      } else if (entry.attributes) {
        entry.attributes->erase(platform::FileAttributeKey::creationDate);
      }
    }
    return entries;
  }

 private:
  // The leading slash ties the match to a whole file name: "/d/vanished.txt" is hidden,
  // "/d/notvanished.txt" is not.
  static bool hidden(const std::string& path) { return path.ends_with("/vanished.txt"); }
};

class ServicePlugin final : public FilesystemPlugin {
 public:
  using FilesystemPlugin::FilesystemPlugin;
  using FilesystemPlugin::setFileService;
};

class ServiceFaults : public PluginFixture {
 protected:
  ServiceFaults() {
    // The member is already built with the container's plain file manager when this body runs;
    // here its service is replaced by one over the same directory, so files written through the
    // container are the ones it lists.
    faulty.setFileService(FilesystemService(
        std::make_shared<MEVFILEManager>(std::make_shared<FaultyFileManager>(container.path()))));
  }
  ServicePlugin faulty{container.fileManager()};
};

TEST_F(ServiceFaults, ReaddirRejectsWholeWhenAnEntryVanishesNamingTheDirectory) {
  container.writeFile("Documents/d/kept.txt", "k");
  container.writeFile("Documents/d/vanished.txt", "v");
  auto result = callOn(faulty, "readdir", {{"path", "d"}, {"directory", "DOCUMENTS"}});
  expectRejected(
      *result, 8,
      "'readdir' failed because file at '" + urlOf("Documents/d/") + "' does not exist.");
}

/// A file manager whose lookup of a listed child named "gone.txt" removes it first, as if it went
/// away between the listing and its lookup.
class RemovingBeforeLookUp final : public platform::PosixFileManager {
 public:
  using platform::PosixFileManager::PosixFileManager;

 protected:
  // Removing the name relative to directoryFd hits the very directory being listed, and the base
  // lookup then meets a file that is truly missing. The result of unlinkat is not looked at; the
  // test checks afterwards that the file is gone.
  bool lookUpChild(int directoryFd, const char* name, struct statx& attributes) const override {
    if (std::string_view(name) == "gone.txt") ::unlinkat(directoryFd, name, 0);
    return platform::PosixFileManager::lookUpChild(directoryFd, name, attributes);
  }
};

TEST_F(ServiceFaults, ReaddirOfAnEntryRemovedBeforeItsLookupIsRejectedNamingTheDirectory) {
  container.writeFile("Documents/d/kept.txt", "k");
  container.writeFile("Documents/d/gone.txt", "g");
  ServicePlugin racing{container.fileManager()};
  racing.setFileService(FilesystemService(
      std::make_shared<MEVFILEManager>(std::make_shared<RemovingBeforeLookUp>(container.path()))));
  auto result = callOn(racing, "readdir", {{"path", "d"}, {"directory", "DOCUMENTS"}});
  expectRejected(
      *result, 8,
      "'readdir' failed because file at '" + urlOf("Documents/d/") + "' does not exist.");
  // Shows that the override really ran and removed this one entry, so the rejection above comes
  // from the race and not from some other failure.
  EXPECT_FALSE(container.exists("Documents/d/gone.txt"));
  EXPECT_TRUE(container.exists("Documents/d/kept.txt"));
}

TEST_F(ServiceFaults, MissingCreationDateGivesCtimeZero) {
  container.writeFile("Documents/a.txt", "12345");
  auto result = callOn(faulty, "stat", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  // Must be fatal: a reject records no data, and the next line dereferences it.
  ASSERT_TRUE(result->only().resolved) << result->only().message;
  const JsObject& item = *result->only().data;
  EXPECT_EQ(item.at("ctime"), JsValue(0));
  ASSERT_TRUE(item.at("mtime").isInteger());
  EXPECT_GT(*item.at("mtime").asInteger(), 0);
  EXPECT_EQ(item.at("size"), JsValue(5));
}

}  // namespace
}  // namespace mev::testing
