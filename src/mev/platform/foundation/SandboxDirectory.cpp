/*
 * Turns a path relative to a directory into a location tied to that directory's open descriptor,
 * and refuses one that resolves outside it. A lookup checks the path's lengths, opens the
 * directory or reuses the cached descriptor, resolves links, then compares the result with the
 * directory's resolved path. A directory with a parent is opened and created below the parent's
 * descriptor where possible, otherwise by its own path. The cached opening is guarded by the
 * mutex, and a missing directory is a normal result with a null descriptor, not an error.
 */
#include "mev/platform/foundation/SandboxDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "mev/platform/foundation/ContainmentError.h"

namespace mev::platform {

namespace {

Error invalidPath(std::string description) {
  return Error::file(FileErrorCode::writeInvalidFileName, std::move(description));
}

/// The part of `resolved` below `root`; absent when `resolved` lies elsewhere. "" for the root.
std::optional<std::string> below(const std::string& resolved, const std::string& root) {
  if (resolved == root) return std::string();
  if (root == "/") return resolved.substr(1);
  // The slash check keeps siblings out: with root "/a/b", "/a/b/c" gives "c", while "/a/bc" has
  // 'c' at index 4 and is refused.
  if (resolved.size() > root.size() && resolved.starts_with(root) && resolved[root.size()] == '/') {
    return resolved.substr(root.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

// Trailing slashes go because `below` expects the separator right after the root; "/a//" becomes
// "/a", and "/" stays.
SandboxDirectory::SandboxDirectory(std::string path) : path_(std::move(path)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
}

SandboxDirectory::SandboxDirectory(std::shared_ptr<const SandboxDirectory> parent, std::string path)
    : SandboxDirectory(std::move(path)) {
  parent_ = std::move(parent);
}

// Checks only NUL and byte lengths. An empty path passes, and so does "..": containment is decided
// in `locate`, after resolution.
Result<void> SandboxDirectory::validatePath(std::string_view path) {
  // System calls stop at the first NUL, so the kernel would see a shorter path than the one
  // checked.
  if (path.find('\0') != std::string_view::npos) {
    return fail(invalidPath("The path holds a NUL character."));
  }
  if (path.size() > maxPathLength) {
    return fail(
        invalidPath("The path is longer than " + std::to_string(maxPathLength) + " bytes."));
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end - start > maxComponentLength) {
      return fail(invalidPath("A component of the path is longer than " +
                              std::to_string(maxComponentLength) + " bytes."));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

SandboxDirectory& SandboxDirectory::operator=(const SandboxDirectory& other) {
  if (this != &other) {
    std::lock_guard lock(mutex_);
    parent_ = other.parent_;
    path_ = other.path_;
    // The cached descriptor belongs to the old path; the next `opened` call opens the new one.
    opened_.reset();
  }
  return *this;
}

Result<SandboxDirectory::Opened> SandboxDirectory::opened() const {
  // Held during the opening, so concurrent callers share one descriptor. A child holds its own
  // lock while taking its parent's.
  std::lock_guard lock(mutex_);
  if (opened_) return *opened_;
  auto found = parent_ ? openedBelowParent() : openedFromRoot();
  // A missing directory is not cached, so one created later is found by the next call.
  if (found && found->descriptor) opened_ = *found;
  return found;
}

Result<SandboxDirectory::Opened> SandboxDirectory::openedFromRoot() const {
  auto root = PathResolver::resolve(path_, FinalLink::follow);
  if (!root) return fail(root.error());
  int fd = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Opened{*root, nullptr};
    return fail(Error::fromErrno(errno, "opened", *root));
  }
  return Opened{*root, std::make_shared<const FileDescriptor>(fd)};
}

Result<SandboxDirectory::Opened> SandboxDirectory::openedBelowParent() const {
  auto parent = parent_->opened();
  if (!parent) return fail(parent.error());
  // Compares the paths as given; the resolved ones are compared further down. If "/data" links to
  // "/mnt/d", "/data/x" gives "x" here, then resolves to "/mnt/d/x".
  std::optional<std::string> relative = below(path_, parent_->path());
  // Not below it after all, or the parent is missing: looked for as a directory of its own.
  if (!relative || !parent->descriptor) return openedFromRoot();
  auto resolved = PathResolver::resolveBelow(parent->path, parent->descriptor->get(), *relative,
                                             FinalLink::follow);
  if (!resolved) return fail(resolved.error());
  std::optional<std::string> inside = below(*resolved, parent->path);
  // A link that leads elsewhere is this directory's own business: it is opened where it leads.
  if (!inside) return openedFromRoot();
  auto location = FileLocation::confined(parent->descriptor, parent->path, *inside);
  auto fd = location.open(O_PATH | O_DIRECTORY, 0, "opened");
  if (!fd) {
    if (fd.error().code() == static_cast<std::int64_t>(FileErrorCode::noSuchFile)) {
      return Opened{*resolved, nullptr};
    }
    return fail(fd.error());
  }
  return Opened{*resolved, std::make_shared<const FileDescriptor>(std::move(*fd))};
}

Result<FileLocation> SandboxDirectory::locate(std::string_view relativePath,
                                              FinalLink finalLink) const {
  if (auto valid = validatePath(relativePath); !valid) return fail(valid.error());
  auto root = opened();
  if (!root) return fail(root.error());
  Result<std::string> resolved = fail(Error::file(FileErrorCode::noSuchFile, ""));
  if (root->descriptor) {
    resolved =
        PathResolver::resolveBelow(root->path, root->descriptor->get(), relativePath, finalLink);
  } else {
    std::string absolute = root->path == "/" ? "/" : root->path + "/";
    resolved = PathResolver::resolve(absolute + std::string(relativePath), finalLink);
  }
  if (!resolved) return fail(resolved.error());
  std::optional<std::string> relative = below(*resolved, root->path);
  // A link or ".." that led out of the directory ends here.
  if (!relative) return fail(ContainmentError(*resolved, root->path));
  if (!root->descriptor) return FileLocation::missingDirectory(root->path, std::move(*relative));
  return FileLocation::confined(root->descriptor, root->path, std::move(*relative));
}

// True when this call made the directory, false when the name was already taken, by any kind of
// item. Only the last component is made.
Result<bool> SandboxDirectory::createIfMissing() const {
  std::optional<FileLocation::Entry> entry = entryBelowParent();
  // Made below the parent's descriptor where it can be, as it is opened.
  const int made =
      entry ? ::mkdirat(entry->directory, entry->name.c_str(), 0777) : ::mkdir(path_.c_str(), 0777);
  if (made == 0) return true;
  if (errno == EEXIST) return false;
  return failFromErrno("created", path_, true);
}

std::optional<FileLocation::Entry> SandboxDirectory::entryBelowParent() const {
  if (!parent_) return std::nullopt;
  std::optional<std::string> relative = below(path_, parent_->path());
  // An empty remainder is the parent itself, which leaves no name to create.
  if (!relative || relative->empty()) return std::nullopt;
  auto parent = parent_->opened();
  if (!parent || !parent->descriptor) return std::nullopt;
  auto entry = FileLocation::confined(parent->descriptor, parent->path, *relative).entry("created");
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

}  // namespace mev::platform
