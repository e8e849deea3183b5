// Every item below the container reaches the file manager as a URL confined to its sandbox
// directory, never as a raw path: a file manager that records each URL it is handed fails the
// test on a raw URL under the container.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TempContainer.h"
#include "mev/MEVFilesystemLib/MEVFILEManager.h"
#include "mev/platform/foundation/PosixFileManager.h"

namespace mev::testing {
namespace {

using platform::Bytes;
using platform::ExistingDestination;
using platform::FileAccessMode;
using platform::Result;
using platform::TextEncoding;
using platform::URL;

/// The file manager over a container, recording each URL under the container that reaches it
/// unconfined.
class GateRecorder final : public platform::PosixFileManager {
 public:
  using PosixFileManager::attributesOfItem;
  using PosixFileManager::fileExists;
  using PosixFileManager::PosixFileManager;

  // Returns a copy made under the lock, so the caller can loop over the list without holding the
  // mutex.
  std::vector<std::string> rawPaths() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }

  // The overrides all work this way: the URL goes through seen(), then the base class does the
  // real work with it. The base name must be spelled out, since an unqualified call would come
  // back to the override and recurse without end.
  Result<URL> resolvedLocation(const URL& url) const override {
    return PosixFileManager::resolvedLocation(seen(url));
  }
  bool fileExists(const URL& url, bool& isDirectory) const override {
    return PosixFileManager::fileExists(seen(url), isDirectory);
  }
  bool symbolicLinkExists(const URL& url) const override {
    return PosixFileManager::symbolicLinkExists(seen(url));
  }
  // Both arguments are checked. C++ leaves their order of evaluation open, so two raw URLs in one
  // call may be recorded in either order.
  bool isSameItem(const URL& first, const URL& second) const override {
    return PosixFileManager::isSameItem(seen(first), seen(second));
  }
  Result<void> createDirectory(const URL& url, bool intermediates) const override {
    return PosixFileManager::createDirectory(seen(url), intermediates);
  }
  Result<void> removeItem(const URL& url) const override {
    return PosixFileManager::removeItem(seen(url));
  }
  Result<void> moveItem(const URL& from, const URL& to,
                        ExistingDestination existing) const override {
    return PosixFileManager::moveItem(seen(from), seen(to), existing);
  }
  Result<void> copyItem(const URL& from, const URL& to,
                        ExistingDestination existing) const override {
    return PosixFileManager::copyItem(seen(from), seen(to), existing);
  }
  Result<std::vector<URL>> contentsOfDirectory(const URL& url) const override {
    return PosixFileManager::contentsOfDirectory(seen(url));
  }
  Result<std::vector<platform::DirectoryEntry>> contentsOfDirectoryWithAttributes(
      const URL& url) const override {
    return PosixFileManager::contentsOfDirectoryWithAttributes(seen(url));
  }
  Result<platform::FileAttributes> attributesOfItem(const URL& url) const override {
    return PosixFileManager::attributesOfItem(seen(url));
  }
  Result<void> setExcludedFromBackup(const URL& url, bool excluded) const override {
    return PosixFileManager::setExcludedFromBackup(seen(url), excluded);
  }
  Result<platform::FileDescriptor> openForReading(const URL& url) const override {
    return PosixFileManager::openForReading(seen(url));
  }
  Result<platform::Data> contentsOf(const URL& url) const override {
    return PosixFileManager::contentsOf(seen(url));
  }
  Result<std::string> stringContentsOf(const URL& url, TextEncoding encoding) const override {
    return PosixFileManager::stringContentsOf(seen(url), encoding);
  }
  Result<void> write(Bytes bytes, const URL& url) const override {
    return PosixFileManager::write(bytes, seen(url));
  }
  Result<void> write(const std::string& text, const URL& url,
                     TextEncoding encoding) const override {
    return PosixFileManager::write(text, seen(url), encoding);
  }
  Result<void> append(Bytes bytes, const URL& url) const override {
    return PosixFileManager::append(bytes, seen(url));
  }
  // The check happens when the file is opened, because that is when a URL is handed over.
  Result<std::unique_ptr<platform::FileHandle>> openFile(const URL& url,
                                                         FileAccessMode mode) const override {
    return PosixFileManager::openFile(seen(url), mode);
  }
  Result<platform::VolumeSpace> volumeSpace(const URL& url) const override {
    return PosixFileManager::volumeSpace(seen(url));
  }

 private:
  // Hands back the same reference it was given, so an override can wrap its argument in place and
  // the base class gets the URL unchanged, confined or not. Recording does not stop the operation.
  const URL& seen(const URL& url) const {
    const std::string path = url.path();
    const std::string& container = containerPath();
    // The added slash keeps siblings out: with the container "/tmp/c", both "/tmp/c" and
    // "/tmp/c/a" count as under it, but "/tmp/cd" does not.
    const bool under = path == container || path.starts_with(container + "/");
    // A URL with a sandbox is confined and passes unrecorded, as does one outside the container.
    if (url.isFileURL() && under && !url.sandbox()) {
      // Held for the push alone and released on return, before the base class starts its file
      // operation.
      std::lock_guard lock(mutex_);
      raw_.push_back(path);
    }
    return url;
  }

  // Mutable, like the list below, because the overrides are const and still have to record.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> raw_;
};

// Runs the same round of operations in five directory types, then checks that nothing raw was
// recorded, then makes one raw access on purpose.
TEST(ConfinedAccessTest, EveryItemBelowTheContainerIsHandedOverConfined) {
  TempContainer container;
  // The manager and the test share this one object, so its list shows what the manager passed
  // down.
  auto recorder = std::make_shared<GateRecorder>(container.path());
  MEVFILEManager manager(recorder);
  const auto utf8 = MEVFILEEncoding::string(MEVFILEStringEncoding::utf8);
  const auto text = [](const char* value) {
    return MEVFILEEncodingValueMapper::string(MEVFILEStringEncoding::utf8, value);
  };
  // Lies outside the "a" and "d" trees that the loop removes, so it is still there for the raw
  // read at the end.
  container.writeFile("Documents/kept.txt", "kept");
  for (auto type :
       {MEVFILEDirectoryType::document, MEVFILEDirectoryType::cache, MEVFILEDirectoryType::library,
        MEVFILEDirectoryType::notSyncedLibrary, MEVFILEDirectoryType::temporary}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Resolves a relative path within the current directory type. If that fails, the failure is
    // noted and "/" stands in, so the lambda still has a URL to return and the calling assertion
    // goes on to run.
    auto in = [&](const std::string& path) {
      auto url = manager.getFileURL(path, MEVFILESearchPath::directory(type));
      EXPECT_TRUE(url.has_value()) << path;
      return url ? *url : URL::fileURL("/");
    };
    // Neither "a" nor "a/b" exists yet in this round, so the save has to create both before it can
    // write the file.
    ASSERT_TRUE(manager.saveFile(in("a/b/c.txt"), text("hello"), true));
    ASSERT_TRUE(manager.appendData(text(" more"), in("a/b/c.txt"), false));
    ASSERT_TRUE(manager.readEntireFile(in("a/b/c.txt"), utf8));
    // The file now holds "hello more", 10 bytes, so the numbers 1 and 3 stay well inside it.
    ASSERT_TRUE(manager.readEntireFile(in("a/b/c.txt"), utf8, 1, 3));
    ASSERT_TRUE(manager.getItemAttributes(in("a/b/c.txt")));
    ASSERT_TRUE(manager.listDirectory(in("a/b")));
    ASSERT_TRUE(manager.listDirectoryWithAttributes(in("a/b")));
    ASSERT_TRUE(manager.createDirectory(in("d"), false));
    ASSERT_TRUE(manager.copyItem(in("a/b/c.txt"), in("d/copy.txt")));
    ASSERT_TRUE(manager.copyItem(in("a/b/c.txt"), in("d/copy.txt")));       // replaces a file
    ASSERT_TRUE(manager.renameItem(in("d/copy.txt"), in("d/./copy.txt")));  // onto itself
    ASSERT_TRUE(manager.renameItem(in("d/copy.txt"), in("d/moved.txt")));
    ASSERT_TRUE(manager.deleteFile(in("d/moved.txt")));
    // Works without the flag because "d" is empty again: its one file was renamed and then
    // deleted. "a" still holds b/c.txt, so the next call needs true.
    ASSERT_TRUE(manager.removeDirectory(in("d"), false));
    ASSERT_TRUE(manager.removeDirectory(in("a"), true));
    // Goes to the recorder directly, past the manager, so the URL from getFileURL must already
    // carry its sandbox or it would be recorded as raw.
    auto handle = recorder->openFile(in("h.txt"), FileAccessMode::write);
    ASSERT_TRUE(handle);
    // A path that climbs out of its directory is refused while it is resolved, so there is no URL
    // to hand on.
    EXPECT_FALSE(manager.getFileURL("../escape.txt", MEVFILESearchPath::directory(type)));
  }
  // Must come before the raw read below, which fills the list on purpose. ADD_FAILURE does not
  // stop the test, so one run names all the raw paths.
  for (const std::string& path : recorder->rawPaths()) ADD_FAILURE() << "raw: " << path;
  // A raw path stays raw, and the recorder sees it.
  EXPECT_TRUE(manager.readEntireFile(URL::fileURL(container.at("Documents/kept.txt")), utf8));
  // Without this check the test would also pass with a recorder that noticed nothing.
  EXPECT_FALSE(recorder->rawPaths().empty());
}

}  // namespace
}  // namespace mev::testing
