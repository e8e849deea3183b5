/*
 * Turns a file URL into a place for system calls to act on, and opens files, finds directory
 * entries and creates directories there. A raw location hands its path to the kernel as it stands,
 * while a confined one carries a shared descriptor of its sandbox directory and a relative path
 * that is resolved through openat2. Deriving a parent or child only edits strings, so a link
 * swapped in later is met when the location is used. Failures are read from errno and turned into
 * errors in one place, which tells an escape from an ordinary file error.
 */
#include "mev/platform/foundation/FileLocation.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "mev/platform/foundation/ContainmentError.h"
#include "mev/platform/foundation/SandboxDirectory.h"

namespace mev::platform {

namespace {

constexpr std::uint64_t confinedResolution =
    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// Returns the descriptor, or -1 with errno left for the caller to report. An empty path stands for
// the directory itself and becomes ".", since the kernel answers an empty one with ENOENT.
int openBeneath(int directory, const std::string& relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = confinedResolution;
  const char* path = relative.empty() ? "." : relative.c_str();
  while (true) {
    long fd = ::syscall(SYS_openat2, directory, path, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// A root directory is dropped before the slash is added, so "/" and "a" give "/a" and not "//a".
std::string joinedPath(const std::string& directory, std::string_view relative) {
  if (relative.empty()) return directory;
  std::string path = directory == "/" ? std::string() : directory;
  path += '/';
  path += relative;
  return path;
}

/// Creates one directory; an existing directory is fine when `existingIsFine`.
bool makeOne(int directory, const char* name, bool existingIsFine) {
  if (::mkdirat(directory, name, 0777) == 0) return true;
  if (errno != EEXIST || !existingIsFine) return false;
  struct stat st {};
  // The flag 0 follows links, so a link to a directory passes as a directory. A failed lookup may
  // overwrite errno, hence the EEXIST put back below for the caller's message.
  if (::fstatat(directory, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = EEXIST;
  return false;
}

}  // namespace

Result<FileLocation> FileLocation::of(const URL& url, FinalLink finalLink) {
  const auto& sandbox = url.sandbox();
  if (!sandbox) {
    std::string path = url.path();
    // c_str() would end the path at the NUL, so the kernel would act on a shorter path than the
    // URL names.
    if (path.find('\0') != std::string::npos) {
      if (auto valid = SandboxDirectory::validatePath(path); !valid) return fail(valid.error());
    }
    return raw(std::move(path));
  }
  std::optional<std::string> relative = url.pathInSandbox();
  if (!relative) return fail(ContainmentError(url.path(), sandbox->path()));
  return sandbox->locate(*relative, finalLink);
}

FileLocation FileLocation::raw(std::string path) {
  FileLocation location;
  location.path_ = std::move(path);
  return location;
}

FileLocation FileLocation::confined(std::shared_ptr<const FileDescriptor> directory,
                                    std::string directoryPath, std::string relativePath) {
  FileLocation location;
  location.directory_ = std::move(directory);
  // Both strings are joined before they are moved from; moving either first would leave the joined
  // path incomplete.
  location.path_ = joinedPath(directoryPath, relativePath);
  location.directoryPath_ = std::move(directoryPath);
  location.relative_ = std::move(relativePath);
  location.confined_ = true;
  return location;
}

// Keeps the location confined but with no descriptor, so open and entry answer ENOENT without a
// system call and never fall back to the raw path.
FileLocation FileLocation::missingDirectory(std::string directoryPath, std::string relativePath) {
  FileLocation location = confined(nullptr, std::move(directoryPath), std::move(relativePath));
  return location;
}

AnyError FileLocation::errorFor(int errnum, std::string_view operation, bool writing) const {
  // Under the confined resolution rules ELOOP reports a link and EXDEV a step out of the
  // directory. On a raw path the same numbers are ordinary file errors.
  if (confined_ && (errnum == ELOOP || errnum == EXDEV)) {
    return ContainmentError(path_, directoryPath_);
  }
  return Error::fromErrno(errnum, operation, path_, writing);
}

Result<FileDescriptor> FileLocation::open(int flags, mode_t mode, std::string_view operation,
                                          bool writing) const {
  if (!confined_) {
    int fd = ::open(path_.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return fail(errorFor(errno, operation, writing));
    return FileDescriptor(fd);
  }
  if (!directory_) return fail(errorFor(ENOENT, operation, writing));
  int fd = openBeneath(directory_->get(), relative_, flags, mode);
  if (fd < 0) return fail(errorFor(errno, operation, writing));
  return FileDescriptor(fd);
}

Result<FileLocation::Entry> FileLocation::entry(std::string_view operation, bool writing) const {
  return entry(operation, writing, *this);
}

Result<FileLocation::Entry> FileLocation::entry(std::string_view operation, bool writing,
                                                const FileLocation& reportedAs) const {
  auto failure = [&](int errnum) -> AnyError {
    if (confined_ && (errnum == ELOOP || errnum == EXDEV)) return errorFor(errnum, operation);
    return Error::fromErrno(errnum, operation, reportedAs.path_, writing);
  };
  if (!confined_) return Entry{FileDescriptor(), AT_FDCWD, path_};
  // Checked before the missing descriptor, so the sandbox directory itself gives EBUSY whether or
  // not it exists.
  if (relative_.empty()) return fail(failure(EBUSY));
  if (!directory_) return fail(failure(ENOENT));
  std::size_t slash = relative_.rfind('/');
  // "a/b/c.txt" splits into "a/b" and "c.txt"; a bare "c.txt" has an empty parent, which opens the
  // sandbox directory.
  std::string parent = slash == std::string::npos ? std::string() : relative_.substr(0, slash);
  std::string name = slash == std::string::npos ? relative_ : relative_.substr(slash + 1);
  int fd = openBeneath(directory_->get(), parent, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return fail(failure(errno));
  FileDescriptor owned(fd);
  // The plain number stays usable only while the entry's owned descriptor lives, so callers must
  // keep the whole entry until their call is done.
  return Entry{std::move(owned), fd, std::move(name)};
}

FileLocation FileLocation::parent() const {
  if (!confined_) {
    std::size_t slash = path_.rfind('/');
    return raw(slash == 0 || slash == std::string::npos ? std::string("/")
                                                        : path_.substr(0, slash));
  }
  // The copy shares the open descriptor. "a/b" becomes "a", then "", and stays "" from there, so a
  // confined location never climbs above its sandbox directory.
  FileLocation location = *this;
  std::size_t slash = relative_.rfind('/');
  location.relative_ = slash == std::string::npos ? std::string() : relative_.substr(0, slash);
  location.path_ = joinedPath(directoryPath_, location.relative_);
  return location;
}

FileLocation FileLocation::child(std::string_view name) const {
  FileLocation location = *this;
  if (!confined_) {
    location.path_ = joinedPath(path_, name);
    return location;
  }
  location.relative_ = relative_.empty() ? std::string(name) : relative_ + "/" + std::string(name);
  location.path_ = joinedPath(directoryPath_, location.relative_);
  return location;
}

Result<void> FileLocation::createDirectory(bool withIntermediates, bool existingIsFine) const {
  if (!confined_) {
    if (withIntermediates) {
      // Starting at 1 skips the root slash. For "/a/b/c" this makes "/a" and "/a/b", accepting
      // those that exist, and leaves the last directory to the call after the loop, where
      // `existingIsFine` applies.
      for (std::size_t slash = path_.find('/', 1); slash != std::string::npos;
           slash = path_.find('/', slash + 1)) {
        // A trailing slash ends the walk, so that "/a/b/" does not have "/a/b" made here as an
        // ancestor.
        if (slash == path_.size() - 1) break;
        // The second slash of a pair would only name the ancestor just handled.
        if (path_[slash - 1] == '/') continue;
        std::string ancestor = path_.substr(0, slash);
        if (!makeOne(AT_FDCWD, ancestor.c_str(), true)) {
          return fail(errorFor(errno, "created", true));
        }
      }
    }
    if (!makeOne(AT_FDCWD, path_.c_str(), existingIsFine)) {
      return fail(errorFor(errno, "created", true));
    }
    return {};
  }
  if (!withIntermediates) {
    auto made = entry("created", true);
    if (!made) return fail(made.error());
    if (!makeOne(made->directory, made->name.c_str(), existingIsFine)) {
      return fail(errorFor(errno, "created", true));
    }
    return {};
  }
  if (relative_.empty()) {
    if (existingIsFine) return {};
    return fail(errorFor(EEXIST, "created", true));
  }
  if (!directory_) return fail(errorFor(ENOENT, "created", true));
  // One component at a time, each opened beneath the last without following links.
  FileDescriptor current(openBeneath(directory_->get(), "", O_PATH | O_DIRECTORY, 0));
  if (!current.valid()) return fail(errorFor(errno, "created", true));
  std::size_t start = 0;
  while (true) {
    std::size_t slash = relative_.find('/', start);
    bool last = slash == std::string::npos;
    std::string name = relative_.substr(start, last ? std::string::npos : slash - start);
    // Ancestors may already exist; only the last component obeys `existingIsFine`. For "a/b", "a"
    // is made and opened, then "b" is made inside that descriptor. Directories made before a
    // failure are left in place.
    if (!makeOne(current.get(), name.c_str(), last ? existingIsFine : true)) {
      return fail(errorFor(errno, "created", true));
    }
    if (last) return {};
    // Opening the name just made or found refuses a link standing there, even one that makeOne
    // accepted as a directory.
    FileDescriptor next(openBeneath(current.get(), name, O_PATH | O_DIRECTORY, 0));
    if (!next.valid()) return fail(errorFor(errno, "created", true));
    // Closes the previous level, so a deep path holds at most two descriptors of the walk at once.
    current = std::move(next);
    start = slash + 1;
  }
}

}  // namespace mev::platform
