#include "mev/platform/foundation/DirectoryListing.h"

#include <fcntl.h>

#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "mev/platform/foundation/DirectoryStream.h"
#include "mev/platform/foundation/FileLocation.h"
#include "mev/platform/foundation/StatxAttributes.h"

namespace mev::platform {

namespace {

/// Opens the directory a URL names (a link to it followed) through its location, as a stream,
/// and the path that names it in errors.
struct OpenedDirectory {
  DirectoryStream stream;
  std::string path;
};

Result<OpenedDirectory> openDirectory(const URL& url) {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  auto fd = location->open(O_RDONLY | O_DIRECTORY, 0, "opened");
  if (!fd) return fail(fd.error());
  auto stream = DirectoryStream::over(std::move(*fd), "opened", location->path());
  if (!stream) return fail(stream.error());
  return OpenedDirectory{std::move(*stream), location->path()};
}

/// The URL of the listed directory, ending in "/", confined as it is: each child's URL is it
/// with the child's name appended, its text made once.
URL directoryOf(const URL& url) {
  std::string path = url.path();
  if (path.empty() || path.back() != '/') path += '/';
  return URL::fileURL(path).withSandboxOf(url);
}

/// The entries of a directory stream but "." and "..", in its order: the names one after
/// another in one text, each ended by a NUL, and for each where it starts and the type the
/// listing gives for it.
struct ListedNames {
  struct Entry {
    std::size_t offset;
    unsigned char type;  // d_type
  };
  std::string names;
  std::vector<Entry> entries;

  const char* name(std::size_t index) const { return names.data() + entries[index].offset; }
};

Result<ListedNames> listedNames(DirectoryStream& stream, const std::string& path) {
  ListedNames listed;
  auto read = stream.forEachDirent("opened", path, false, [&](int, const dirent& entry) {
    listed.entries.push_back({listed.names.size(), entry.d_type});
    listed.names.append(entry.d_name);
    listed.names.push_back('\0');
    return Result<void>{};
  });
  if (!read) return fail(read.error());
  return listed;
}

/// Directories of at least this many entries are looked up on two threads, half each: the
/// lookups are one system call per entry, and a second core takes half of them.
constexpr std::size_t twoThreadsFrom = 2048;

/// The `count` children that `make(from, to, into)` appends, in order; from `twoThreadsFrom`
/// on, the second half is made on a thread of its own while this one makes the first.
template <class Make>
std::vector<DirectoryEntry> inTwoHalves(std::size_t count, const Make& make) {
  std::vector<DirectoryEntry> children;
  children.reserve(count);
  const std::size_t half = count / 2;
  std::vector<DirectoryEntry> secondHalf;
  std::thread secondThread;
  if (count >= twoThreadsFrom) {
    try {
      secondThread = std::thread([&] {
        secondHalf.reserve(count - half);
        make(half, count, secondHalf);
      });
    } catch (const std::system_error&) {
      // No thread to spare: this one makes them all.
    }
  }
  if (!secondThread.joinable()) {
    make(0, count, children);
    return children;
  }
  make(0, half, children);
  secondThread.join();
  std::move(secondHalf.begin(), secondHalf.end(), std::back_inserter(children));
  return children;
}

}  // namespace

Result<std::vector<URL>> DirectoryListing::urlsOf(const URL& url) {
  auto opened = openDirectory(url);
  if (!opened) return fail(opened.error());
  const URL directory = directoryOf(url);
  std::vector<URL> children;
  auto listed = opened->stream.forEachDirent(
      "opened", opened->path, false, [&](int fd, const dirent& entry) -> Result<void> {
        children.push_back(directory.appendingPathComponent(
            entry.d_name, DirectoryStream::isDirectoryEntry(fd, entry)));
        return {};
      });
  if (!listed) return fail(listed.error());
  return children;
}

Result<std::vector<DirectoryEntry>> DirectoryListing::entriesOf(const URL& url,
                                                                const LookUp& lookUpChild) {
  auto opened = openDirectory(url);
  if (!opened) return fail(opened.error());
  const URL directory = directoryOf(url);
  // The names first, so that the children are made in blocks of the right size.
  auto names = listedNames(opened->stream, opened->path);
  if (!names) return fail(names.error());
  const int fd = opened->stream.fd();
  auto lookUp = [&](std::size_t from, std::size_t to, std::vector<DirectoryEntry>& into) {
    for (std::size_t i = from; i < to; ++i) {
      struct statx st {};
      const bool looked = lookUpChild(fd, names->name(i), st);
      const unsigned char type = names->entries[i].type;
      const bool isDirectory = type != DT_UNKNOWN ? type == DT_DIR : looked && S_ISDIR(st.stx_mode);
      DirectoryEntry& child = into.emplace_back(
          DirectoryEntry{directory.appendingPathComponent(names->name(i), isDirectory), {}});
      if (looked) child.attributes = StatxAttributes::of(st);
    }
  };
  return inTwoHalves(names->entries.size(), lookUp);
}

}  // namespace mev::platform
