/*
 * Confines relative paths to one directory. A path is first checked for form, then resolved
 * against the directory's own resolved path, and the result is accepted only if it still lies at
 * or below that path. The directory's descriptor is opened on first use and kept under a mutex for
 * later lookups until an assignment drops it. A directory that does not exist yet is resolved by
 * path alone and yields a location marked as missing.
 */
#include "SandboxDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "ContainmentError.h"

namespace mev::platform {

namespace {

Error invalidPath(std::string description) {
  return Error::file(FileErrorCode::writeInvalidFileName, std::move(description));
}

/// The part of `resolved` below `root`; absent when `resolved` lies elsewhere. "" for the root.
std::optional<std::string> below(const std::string& resolved, const std::string& root) {
  if (resolved == root) return std::string();
  if (root == "/") return resolved.substr(1);
  // The character after the prefix must be a slash: with root "/a/b", "/a/bc" is rejected while
  // "/a/b/c" gives "c".
  if (resolved.size() > root.size() && resolved.starts_with(root) && resolved[root.size()] == '/') {
    return resolved.substr(root.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

SandboxDirectory::SandboxDirectory(std::string path) : path_(std::move(path)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
}

Result<void> SandboxDirectory::validatePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return fail(invalidPath("The path holds a NUL character."));
  }
  if (path.size() > maxPathLength) {
    return fail(
        invalidPath("The path is longer than " + std::to_string(maxPathLength) + " bytes."));
  }
  std::size_t start = 0;
  // The bound includes the size so that an empty last component ends normally: for "a/" start
  // becomes 2, no slash is found and the loop breaks.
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
    path_ = other.path_;
    // The cached descriptor belongs to the old path, so the next lookup must open the new one.
    opened_.reset();
  }
  return *this;
}

Result<SandboxDirectory::Opened> SandboxDirectory::opened() const {
  std::lock_guard lock(mutex_);
  if (opened_) return *opened_;
  auto root = PathResolver::resolve(path_, FinalLink::follow);
  if (!root) return fail(root.error());
  int fd = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Absence is a valid result but is not cached, so a directory created later is picked up by
    // the next call.
    if (errno == ENOENT) return Opened{*root, nullptr};
    return fail(Error::fromErrno(errno, "opened", *root));
  }
  opened_ = Opened{*root, std::make_shared<const FileDescriptor>(fd)};
  return *opened_;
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
    // Root "/" already ends in a slash; adding another would give "//".
    std::string absolute = root->path == "/" ? "/" : root->path + "/";
    resolved = PathResolver::resolve(absolute + std::string(relativePath), finalLink);
  }
  if (!resolved) return fail(resolved.error());
  std::optional<std::string> relative = below(*resolved, root->path);
  if (!relative) return fail(ContainmentError(*resolved, root->path));
  if (!root->descriptor) return FileLocation::missingDirectory(root->path, std::move(*relative));
  return FileLocation::confined(root->descriptor, root->path, std::move(*relative));
}

Result<bool> SandboxDirectory::createIfMissing() const {
  if (::mkdir(path_.c_str(), 0777) == 0) return true;
  // An existing entry of any kind gives false here, even a plain file.
  if (errno == EEXIST) return false;
  return failFromErrno("created", path_, true);
}

}  // namespace mev::platform
