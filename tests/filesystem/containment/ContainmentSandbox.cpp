/*
 * Builds the directory tree that containment tests run against, starts the host inside it and
 * looks for canary data that ended up in Documents. The constructor makes a fresh root, lays out
 * directories and canary files, settles which host program to run and finally sets all times back.
 * The builders share one pattern: check that the path lies below the root, make the item, then
 * hand it to the host's user. A failed step throws, and the root is removed on failure as well as
 * on destruction.
 */
#include "ContainmentSandbox.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifndef MEV_APP_PATH
#define MEV_APP_PATH "mev-app"
#endif

namespace mev::testing {

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobodyUser = 65534;
constexpr gid_t nobodyGroup = 65534;

// Whether another user can reach `path`: every directory on the way searchable by others.
bool othersCanReach(const fs::path& path, mode_t lastNeeds) {
  struct stat info;
  // stat() follows links, so the permissions tested are those of the target.
  if (stat(path.c_str(), &info) != 0 || (info.st_mode & lastNeeds) != lastNeeds) return false;
  for (fs::path dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (stat(dir.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    // The parent of "/" is "/" again, so without this break the loop would never end; a relative
    // path stops at its empty parent instead.
    if (dir == dir.root_path()) break;
  }
  return true;
}

// A temp location the host's user can reach: the usual one, else /tmp.
fs::path tempBase() {
  fs::path base = fs::temp_directory_path();
  if (!ContainmentSandbox::hostUser()) return base;
  for (const fs::path& candidate : {base, fs::path("/tmp")}) {
    // The canonical form makes the check walk the real parents, not those of a link. With a temp
    // directory below a 0700 home, for example, the search moves on to /tmp.
    if (othersCanReach(fs::canonical(candidate), S_IXOTH)) return candidate;
  }
  throw std::runtime_error("no temp directory that the unprivileged user can reach");
}

std::string randomToken() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string token;
  for (int i = 0; i < 16; ++i) token.push_back("0123456789abcdef"[digit(device)]);
  return token;
}

void check(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what);
}

}  // namespace

ContainmentSandbox::ContainmentSandbox() {
  std::string pattern = (tempBase() / "mev-containment-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
  // Free of links, so that later prefix checks and path comparisons work on one spelling of the
  // root.
  root_ = fs::canonical(pattern).string();
  // Needed before layOut(), which puts the marker into file names and contents.
  marker_ = "cnry" + randomToken();
  try {
    layOut();
    program_ = hostProgram();
    // Must come last: anything made outside Documents afterwards, such as the bin directory, would
    // give its parent a fresh modification time.
    ageCanary();
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);  // no destructor runs for a half-made sandbox
    throw;
  }
}

ContainmentSandbox::~ContainmentSandbox() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::optional<std::pair<uid_t, gid_t>> ContainmentSandbox::hostUser() {
  if (geteuid() != 0) return std::nullopt;
  return std::make_pair(nobodyUser, nobodyGroup);
}

void ContainmentSandbox::layOut() {
  for (const char* dir : {"Documents", "Library/Caches", "tmp"}) {
    makeDirectory(container() + "/" + dir);
  }
  // Documents gets no canary, so a marker found there must have been brought in.
  for (const std::string& dir :
       {root_, root_ + "/u1", root_ + "/u1/u2", top(), container() + "/Library",
        container() + "/Library/Caches", container() + "/tmp"}) {
    plantCanary(dir);
  }
  const std::string out = outside();
  makeDirectory(out);
  plantCanary(out);
  writeFile(out + "/f", canaryContent("f"));
  writeFile(out + "/mode600", canaryContent("mode600"), 0600);
  makeLink("f", out + "/link");
  makeDirectory(out + "/empty");
  plantCanary(out + "/empty");
  // The victim mirrors the names that the race tests work on below Documents.
  const std::string victim = out + "/victim";
  for (const char* file : {"f.txt", "log.txt", "tree/a.txt", "tree/b/c.txt", "gone/g.txt"}) {
    writeFile(victim + "/" + file, canaryContent(file));
  }
  plantCanary(victim);
  plantCanary(victim + "/tree");
  // The builders hand over what they make, but the root came from mkdtemp() with mode 0700 and
  // would otherwise stay closed to the unprivileged host.
  handOver(root_);
}

void ContainmentSandbox::ageCanary() const {
  // A time long past: any change of bytes or entries moves it, whatever the clock's resolution.
  const timespec past[2] = {{946684800, 0}, {946684800, 0}};
  auto age = [&](const fs::path& path) {
    check(::utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW) == 0,
          "cannot set the times of " + path.string());
  };
  // The iterator below yields only what lies under the root, not the root itself.
  age(root_);
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator();
       ++it) {
    age(it->path());
    // Documents itself is aged, but its contents are left alone.
    if (it->path() == documents()) it.disable_recursion_pending();
  }
}

void ContainmentSandbox::plantCanary(const std::string& directory) {
  // The marker in the file name lets a mere directory listing give an escape away, without any
  // file being read.
  std::string name = fs::path(directory).filename().string();
  writeFile(directory + "/" + marker_ + "-" + name, canaryContent(name));
}

std::string ContainmentSandbox::canaryContent(const std::string& name) {
  // Each of its own size, all larger than anything the tests write below Documents.
  std::size_t size = 1000 + 7 * canarySizes_.size();
  // The list's length sets the next size: the first file has 1000 bytes, the second 1007, the
  // third 1014. No two are equal, so one canary replaced by another shows in its size.
  canarySizes_.push_back(size);
  std::string content = marker_ + " " + name + " ";
  content.resize(size, '.');
  return content;
}

std::string ContainmentSandbox::hostProgram() {
  const fs::path built = MEV_APP_PATH;
  if (!hostUser() || othersCanReach(built, S_IXOTH)) return built.string();
  // The build tree is closed to the unprivileged user: run a copy from the sandbox.
  const std::string copy = root_ + "/bin/mev-app";
  makeDirectory(root_ + "/bin");
  fs::copy_file(built, copy);
  // Set explicitly because copy_file() carries over the mode of the built file, which may deny
  // access to others.
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  handOver(root_ + "/bin");
  return copy;
}

CanaryTree ContainmentSandbox::recordCanary() const {
  // The bin directory is listed as kept, so the program's bytes are not part of the record.
  return CanaryTree::record(root_, {documents(), root_ + "/bin"});
}

std::string ContainmentSandbox::canaryInDocuments(const std::string& relative) const {
  std::error_code ec;
  // A path that is missing or not a directory yields the end iterator, and so an empty answer
  // rather than an exception.
  for (auto it = fs::recursive_directory_iterator(documents() + "/" + relative, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;  // a part vanished while listed: what is left is looked at next time
    const fs::path& path = it->path();
    if (path.filename().string().starts_with(marker_)) return path.string();
    // Links are skipped because is_regular_file() and ifstream follow them: a link to the victim
    // would count as a copy of it.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.find(marker_) != std::string::npos) return path.string();
  }
  return "";
}

std::unique_ptr<MevAppProcess> ContainmentSandbox::startHost() const {
  return std::make_unique<MevAppProcess>(
      std::vector<std::string>{"--stdio", "--container", container()}, container(),
      MevAppProcess::Launch{program_, hostUser()});
}

void ContainmentSandbox::requireBelowRoot(const std::string& path) const {
  // The slash after the root matters: with root /tmp/r, the path /tmp/r2/f is refused. The check
  // is on text alone and does not resolve links.
  check(path.starts_with(root_ + "/") && path.find("/../") == std::string::npos,
        "outside the sandbox: " + path);
}

void ContainmentSandbox::writeFile(const std::string& path, const std::string& content,
                                   mode_t mode) const {
  requireBelowRoot(path);
  makeDirectory(fs::path(path).parent_path().string());
  // O_NOFOLLOW: a link standing there is an error, never a way out.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  check(fd >= 0, "cannot write " + path);
  // The result is kept until the descriptor is closed, since check() may throw. fchmod() is needed
  // because open() applies the umask to a new file's mode and ignores the mode for an existing
  // one.
  bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::fchmod(fd, mode);
  ::close(fd);
  check(written, "short write to " + path);
  handOver(path);
}

void ContainmentSandbox::makeDirectory(const std::string& path) const {
  // The added slash lets the root itself pass and also catches a path that ends in "/..".
  requireBelowRoot(path + "/");
  fs::path missing = path;
  std::vector<fs::path> made;
  // Climbs to the nearest existing ancestor, putting each missing directory in front, so that
  // parents are made first: for u1/u2 in an empty root, u1 and then u1/u2. A dangling link counts
  // as existing. If nothing is missing, nothing is done.
  while (!fs::exists(fs::symlink_status(missing)) && missing.string() != root_) {
    made.insert(made.begin(), missing);
    missing = missing.parent_path();
  }
  for (const fs::path& dir : made) {
    check(::mkdir(dir.c_str(), 0755) == 0, "cannot make " + dir.string());
    handOver(dir.string());
  }
}

void ContainmentSandbox::makeLink(const std::string& target, const std::string& path) const {
  // Only the place of the link is checked; its target may be relative or lie anywhere. The parent
  // directory must already exist.
  requireBelowRoot(path);
  check(::symlink(target.c_str(), path.c_str()) == 0, "cannot link " + path);
  handOver(path);
}

void ContainmentSandbox::handOver(const std::string& path) const {
  auto user = hostUser();
  if (!user) return;
  requireBelowRoot(path + "/");
  // lchown() changes a link itself, never the item it points to.
  check(::lchown(path.c_str(), user->first, user->second) == 0, "cannot hand over " + path);
  // A link to a directory stops here, as the iterator would otherwise open its target and walk
  // that.
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    check(::lchown(entry.path().c_str(), user->first, user->second) == 0,
          "cannot hand over " + entry.path().string());
  }
}

void ContainmentSandbox::emptyDocuments() const {
  // Were Documents replaced by a link, the loop below would list the link's target and delete its
  // entries.
  check(fs::symlink_status(documents()).type() == fs::file_type::directory,
        "Documents is no longer a directory");
  for (const auto& entry : fs::directory_iterator(documents())) fs::remove_all(entry.path());
}

}  // namespace mev::testing
