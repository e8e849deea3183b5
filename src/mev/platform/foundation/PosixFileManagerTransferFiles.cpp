// The files the transfer layer is handed: it opens nothing by itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "mev/platform/foundation/FileLocation.h"
#include "mev/platform/foundation/PosixFileManager.h"
#include "mev/platform/foundation/UUID.h"

namespace mev::platform {

namespace {

// Six random letters or digits, as mkstemp(3) would choose them.
std::string randomLetters() {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> bytes;
  fillWithRandomBytes(bytes);
  std::string text;
  for (std::uint8_t byte : bytes) text += letters[byte % (sizeof(letters) - 1)];
  return text;
}

}  // namespace

Result<std::unique_ptr<FileHandle>> PosixFileManager::fileHandleForReading(const URL& url) const {
  return FileHandle::forReadingFrom(url);
}

Result<std::unique_ptr<FileHandle>> PosixFileManager::fileHandleForWriting(const URL& url) const {
  return FileHandle::forWritingTo(url);
}

Result<OpenedFile> PosixFileManager::createTemporaryFile(std::string_view prefix,
                                                         std::string_view suffix) const {
  // Not mkstemp(3): its files are 0600. Made below the temporary directory's descriptor.
  constexpr int attempts = 100;
  const URL directory = temporaryDirectory();
  for (int attempt = 0;; ++attempt) {
    URL url = directory.appendingPathComponent(std::string(prefix) + randomLetters() +
                                               std::string(suffix));
    auto location = FileLocation::of(url, FinalLink::keep);
    if (!location) return fail(location.error());
    auto entry = location->entry("saved", true);
    if (!entry) return fail(entry.error());
    int fd = ::openat(entry->directory, entry->name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return OpenedFile{std::move(url), FileDescriptor(fd)};
    if (errno != EEXIST || attempt + 1 == attempts) return failFromErrno("saved", url.path(), true);
  }
}

Result<OpenedFile> PosixFileManager::openUnsharedFile(const URL& url) const {
  const std::string path = url.path();
  // Through the URL's sandbox directory when it has one (a body file in the container's tmp/),
  // else by its path (a raw destination, unconfined by design).
  auto location = FileLocation::of(url, FinalLink::keep);
  if (!location) return fail(location.error());
  auto entry = location->entry("saved", true);
  if (!entry) return fail(entry.error());
  const int directory = entry->directory;
  const char* name = entry->name.c_str();
  // Non-blocking, so that a FIFO planted here cannot hold the opening.
  FileDescriptor file(
      ::openat(directory, name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  struct stat status {};
  if (file.valid() &&
      (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)) {
    // Writing through a second name would change some other file: only the name goes.
    file.reset();
    ::unlinkat(directory, name, 0);
    file.reset(::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  }
  if (!file.valid()) return failFromErrno("saved", path, true);
  if (::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return failFromErrno("saved", path, true);
  }
  return OpenedFile{url, std::move(file)};
}

}  // namespace mev::platform
