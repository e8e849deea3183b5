#include "mev/platform/foundation/PathResolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "mev/platform/foundation/FileDescriptor.h"

namespace mev::platform {

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxSymbolicLinkHops = 40;

/// Pushes the components of `path` onto `pending` so that the first component is popped first.
void pushComponents(std::string_view path, std::vector<std::string>& pending) {
  std::size_t end = path.size();
  while (end > 0) {
    std::size_t slash = path.rfind('/', end - 1);
    std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    pending.emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

bool onlyDotsLeft(const std::vector<std::string>& pending) {
  for (const std::string& name : pending) {
    if (!name.empty() && name != ".") return false;
  }
  return true;
}

std::optional<std::string> linkTargetAt(int directory, const std::string& name) {
  std::string target(256, '\0');
  while (true) {
    ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

/// The walk's state: the resolved components, and a descriptor of the deepest directory among
/// them that is known to exist (`verified` components deep).
class Walk {
 public:
  explicit Walk(FinalLink finalLink) : finalLink_(finalLink) {}

  Result<std::string> run(std::string_view absolutePath) {
    if (auto opened = restartAtRoot(); !opened) return fail(opened.error());
    return walk(absolutePath);
  }

  /// Starts in the directory `start` (not owned) whose resolved path is `startPath`.
  Result<std::string> runBelow(const std::string& startPath, int start,
                               std::string_view relativePath) {
    pushComponents(startPath, stack_);
    std::reverse(stack_.begin(), stack_.end());
    std::erase(stack_, std::string());
    verified_ = stack_.size();
    directory_ = start;
    return walk(relativePath);
  }

 private:
  Result<std::string> walk(std::string_view path) {
    pushComponents(path, pending_);
    while (!pending_.empty()) {
      std::string name = std::move(pending_.back());
      pending_.pop_back();
      if (name.empty() || name == ".") continue;
      Result<void> stepped = name == ".." ? up() : down(std::move(name));
      if (!stepped) return fail(stepped.error());
    }
    std::string resolved;
    for (const std::string& component : stack_) resolved += "/" + component;
    return resolved.empty() ? std::string("/") : resolved;
  }

  Result<void> restartAtRoot() {
    stack_.clear();
    verified_ = 0;
    FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return failFromErrno("opened", "/");
    enter(std::move(root));
    return {};
  }

  void enter(FileDescriptor directory) {
    owned_ = std::move(directory);
    directory_ = owned_.get();
  }

  Result<void> up() {
    if (stack_.empty()) return {};  // "/.." is "/"
    stack_.pop_back();
    if (stack_.size() >= verified_) return {};  // still within the part that does not exist
    verified_ = stack_.size();
    FileDescriptor parent(::openat(directory_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return failFromErrno("opened", currentPath());
    enter(std::move(parent));
    return {};
  }

  Result<void> down(std::string name) {
    if (stack_.size() > verified_) {  // below a missing item: taken as written
      stack_.push_back(std::move(name));
      return {};
    }
    const bool last = onlyDotsLeft(pending_);
    if (!last) {
      // Most components are plain directories: one open says so, no stat needed first.
      FileDescriptor child(
          ::openat(directory_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.valid()) {
        enter(std::move(child));
        stack_.push_back(std::move(name));
        verified_ = stack_.size();
        return {};
      }
    }
    struct stat st {};
    if (::fstatat(directory_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return failFromErrno("opened", currentPath(name));
      stack_.push_back(std::move(name));
      return {};
    }
    if (S_ISLNK(st.st_mode) && (!last || finalLink_ == FinalLink::follow)) {
      return splice(name);
    }
    if (S_ISDIR(st.st_mode) && !last) {
      FileDescriptor child(
          ::openat(directory_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) return failFromErrno("opened", currentPath(name));
      enter(std::move(child));
      stack_.push_back(std::move(name));
      verified_ = stack_.size();
      return {};
    }
    stack_.push_back(std::move(name));  // a file, or the last component: nothing below it
    return {};
  }

  /// Replaces the link `name` by its target, which resolves from "/" or from the link's directory.
  Result<void> splice(const std::string& name) {
    if (++hops_ > kMaxSymbolicLinkHops) {
      errno = ELOOP;
      return failFromErrno("opened", currentPath(name));
    }
    std::optional<std::string> target = linkTargetAt(directory_, name);
    if (!target) return failFromErrno("opened", currentPath(name));
    if (target->empty()) {
      errno = ENOENT;
      return failFromErrno("opened", currentPath(name));
    }
    if (target->front() == '/') {
      if (auto restarted = restartAtRoot(); !restarted) return restarted;
    }
    pushComponents(*target, pending_);
    return {};
  }

  std::string currentPath(std::string_view name = {}) const {
    std::string path;
    for (const std::string& component : stack_) path += "/" + component;
    if (!name.empty()) path += "/" + std::string(name);
    return path.empty() ? std::string("/") : path;
  }

  FinalLink finalLink_;
  std::vector<std::string> pending_;  // components still to walk, the next one last
  std::vector<std::string> stack_;    // resolved components
  std::size_t verified_ = 0;          // how many of them `directory_` stands for
  int directory_ = -1;                // the deepest verified directory
  FileDescriptor owned_;              // it, when the walk opened it itself
  int hops_ = 0;
};

}  // namespace

Result<std::string> PathResolver::resolve(std::string_view absolutePath, FinalLink finalLink) {
  return Walk(finalLink).run(absolutePath);
}

Result<std::string> PathResolver::resolveBelow(const std::string& directoryPath, int directory,
                                               std::string_view relativePath, FinalLink finalLink) {
  return Walk(finalLink).runBelow(directoryPath, directory, relativePath);
}

}  // namespace mev::platform
