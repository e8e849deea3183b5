// The containment primitive: whatever the relative path, a located item lies at or below the
// sandbox directory, and nothing outside it changes.
//
// A temporary directory T holds the sandbox directory T/box, laid anew for every input with
// directories, files and symbolic links pointing inside, outside (T/outside, a canary tree),
// dangling, in a loop, relative and absolute, and a directory named "x:". The input's first byte
// picks an operation, the rest is the relative path (for a rename, two paths split at the first
// line feed). Checked for every input:
//   - a path holding a NUL is refused by `validatePath`;
//   - a located item's path, and the descriptor an open yields, are at or below the directory;
//   - where realpath(3) resolves T/box/<path>, `locate` agrees: the same item when it lies inside,
//     a ContainmentError when it lies outside;
//   - a URL made from the directory's sandboxed URL and the path leads where the path does;
//   - after the operation (open, create, mkdir with or without intermediates, unlink, rename) the
//     canary tree is unchanged and nothing new stands in T.
// Destructive calls go only to an entry whose directory was first seen to be inside, and nothing
// is written into a file. Run as root, all of it happens on a thread that gave up root for the
// unprivileged "nobody" first, so that a fault cannot reach files the fuzzer does not own (a fault
// of memory found there is reported, its input printed, but cannot be saved into the findings).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mev/platform/foundation/ContainmentError.h"
#include "mev/platform/foundation/SandboxDirectory.h"
#include "mev/platform/foundation/URL.h"

namespace {

namespace fs = std::filesystem;
using mev::platform::ContainmentError;
using mev::platform::FileLocation;
using mev::platform::FinalLink;
using mev::platform::SandboxDirectory;
using mev::platform::URL;

constexpr uid_t nobody = 65534;

// Thrown on the worker thread and carried to the fuzzer's own, which aborts: a thread without
// root could not write the input that shows the fault into the findings.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fault(const std::string& what) {
  throw Fault(what);
}

std::optional<std::string> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

// Where a descriptor stands, as the kernel names it (readlink, not realpath: a descriptor of a
// link itself must not be followed through it).
std::string pathOfDescriptor(int fd) {
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || length == sizeof target) fault("cannot read the path of " + link);
  return std::string(target, static_cast<std::size_t>(length));
}

std::string contentsOf(const fs::path& file) {
  std::ostringstream bytes;
  bytes << std::ifstream(file, std::ios::binary).rdbuf();
  return bytes.str();
}

// Every name, type, mode, size, link target and file content below `root`, in order.
std::string snapshot(const fs::path& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) fault("cannot stat the canary tree");
    std::ostringstream line;
    line << fs::relative(it->path(), root).string() << ' ' << st.st_mode << ' ' << st.st_size;
    if (S_ISLNK(st.st_mode)) line << " -> " << fs::read_symlink(it->path()).string();
    if (S_ISREG(st.st_mode)) line << ' ' << contentsOf(it->path());
    lines.push_back(line.str());
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::string namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) out += name + "\n";
  return out;
}

// Runs every piece of work on one thread that, under root, has given up root for "nobody".
class UnprivilegedThread {
 public:
  UnprivilegedThread() : thread_([this] { loop(); }) {}
  ~UnprivilegedThread() {
    run({});
    thread_.join();
  }

  // Runs `work` there and waits for it, rethrowing what it threw; empty work ends the thread.
  void run(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    work_ = work ? std::move(work) : std::function<void()>([this] { stopping_ = true; });
    changed_.notify_all();
    changed_.wait(lock, [&] { return !work_; });
    if (auto thrown = std::exchange(thrown_, nullptr)) std::rethrow_exception(thrown);
  }

 private:
  void loop() {
    // Raw system calls: the C library's wrappers would change every thread of the process.
    if (::geteuid() == 0 && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                             ::syscall(SYS_setresgid, nobody, nobody, nobody) != 0 ||
                             ::syscall(SYS_setresuid, nobody, nobody, nobody) != 0)) {
      std::perror("containment: cannot give up root on the worker thread");
      std::abort();
    }
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      changed_.wait(lock, [&] { return static_cast<bool>(work_); });
      try {
        work_();
      } catch (...) {
        thrown_ = std::current_exception();
      }
      work_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  std::exception_ptr thrown_;
  bool stopping_ = false;
  std::thread thread_;
};

class ContainmentHarness {
 public:
  ContainmentHarness() {
    worker_.run([this] { setUp(); });
  }
  ~ContainmentHarness() {
    worker_.run([this] {
      std::error_code ignored;
      fs::remove_all(top_, ignored);
    });
  }

  void run(std::string_view input) {
    worker_.run([&] { runOne(input); });
  }

 private:
  void setUp() {
    char pattern[] = "/tmp/mev-fuzz-containment-XXXXXX";
    if (!::mkdtemp(pattern)) fault("mkdtemp failed");
    top_ = *realPath(pattern);
    fs::create_directories(top_ / "outside" / "dir");
    std::ofstream(top_ / "outside" / "secret") << "canary";
    std::ofstream(top_ / "outside" / "dir" / "inner") << "inner";
    fs::create_symlink("../secret", top_ / "outside" / "dir" / "link");
    box_ = (top_ / "box").string();
    canary_ = snapshot(top_ / "outside");
    layBox();
    topNames_ = namesIn(top_);
  }

  // The sandbox directory as every input finds it.
  void layBox() {
    fs::path box = box_;
    std::error_code ignored;
    fs::remove_all(box, ignored);
    fs::create_directories(box / "a");
    fs::create_directory(box / "b");
    fs::create_directory(box / "x:");
    std::ofstream(box / "a" / "file.txt") << "inside";
    const std::pair<const char*, std::string> links[] = {
        {"in", "a"},
        {"inabs", box_ + "/a"},
        {"file", "a/file.txt"},
        {"out", "../outside"},
        {"outabs", (top_ / "outside").string()},
        {"secret", "../outside/secret"},
        {"up", ".."},
        {"chain", "in/back"},
        {"dangling", "../outside/missing"},
        {"danglingin", "a/missing"},
        {"loop", "loop"},
    };
    for (const auto& [name, target] : links) fs::create_symlink(target, box / name);
    fs::create_symlink("../..", box / "a" / "back");
  }

  bool isInside(const std::string& path) const {
    return path == box_ || path.starts_with(box_ + "/");
  }

  void expectInside(const std::string& path, const char* what) const {
    if (!isInside(path)) fault(std::string(what) + " lies outside: " + path);
  }

  void expectNothingOutsideChanged() const {
    if (snapshot(top_ / "outside") != canary_) fault("the canary tree outside changed");
    if (namesIn(top_) != topNames_) fault("something new stands beside the sandbox directory");
  }

  void runOne(std::string_view input) {
    if (input.empty()) return;
    unsigned char selector = static_cast<unsigned char>(input[0]);
    std::string_view path = input.substr(1);
    if (path.find('\0') != std::string_view::npos && SandboxDirectory::validatePath(path)) {
      fault("a path holding a NUL is valid");
    }
    // The low three bits pick the operation, the next two its flags. Locating and opening for a
    // path change nothing; every other operation may, and is checked afterwards.
    int operation = selector & 7;
    bool changes = operation >= 2 && operation <= 5;
    if (changes || changedBox_) layBox();
    changedBox_ = changes;
    SandboxDirectory sandbox(box_);
    switch (operation) {
      case 1:
        openLocated(sandbox, path, FinalLink::keep, O_PATH | O_NOFOLLOW);
        break;
      case 2:
        openLocated(sandbox, path, FinalLink::follow, O_WRONLY | O_CREAT);
        break;
      case 3:
        makeDirectory(sandbox, path, selector & 8, selector & 16);
        break;
      case 4:
        unlinkEntry(sandbox, path, (selector & 8) ? AT_REMOVEDIR : 0);
        break;
      case 5:
        renameEntries(sandbox, path);
        break;
      case 6:
        locateThroughURL(sandbox, path, (selector & 8) ? FinalLink::keep : FinalLink::follow);
        break;
      default:
        locateAndCompare(sandbox, path);
        break;
    }
    if (changes) expectNothingOutsideChanged();
  }

  std::optional<FileLocation> located(const SandboxDirectory& sandbox, std::string_view path,
                                      FinalLink finalLink) const {
    auto location = sandbox.locate(path, finalLink);
    if (!location) return std::nullopt;
    expectInside(location->path(), "a located item");
    return *location;
  }

  // realpath(3) as the reference, where it resolves the whole path.
  void locateAndCompare(const SandboxDirectory& sandbox, std::string_view path) {
    auto location = sandbox.locate(path, FinalLink::follow);
    if (location) expectInside(location->path(), "a located item");
    bool comparable = path.find('\0') == std::string_view::npos &&
                      SandboxDirectory::validatePath(path).has_value();
    if (auto real = realPath(box_ + "/" + std::string(path)); real && comparable) {
      if (isInside(*real)) {
        if (!location) fault("refused, but realpath finds " + *real + " inside");
        if (location->path() != *real) {
          fault("located " + location->path() + ", realpath finds " + *real);
        }
      } else if (location || !location.error().is<ContainmentError>()) {
        fault("not refused as an escape, but realpath finds " + *real);
      }
    }
    if (location) openAndCheck(*location, O_PATH);
  }

  // As the file manager reaches items: a URL made from the directory's sandboxed URL leads to
  // the same place as the path itself.
  void locateThroughURL(const SandboxDirectory& sandbox, std::string_view path,
                        FinalLink finalLink) const {
    URL base = URL::fileURL(box_, true).sandboxed();
    auto throughURL = FileLocation::of(path.empty() ? base : base.appendingPath(path), finalLink);
    auto direct = sandbox.locate(path, finalLink);
    if (throughURL) expectInside(throughURL->path(), "an item located through its URL");
    if (throughURL.has_value() != direct.has_value() ||
        (direct && throughURL->path() != direct->path())) {
      fault("a URL leads elsewhere than its path: " +
            (throughURL ? throughURL->path() : throughURL.error().localizedDescription()) +
            " and " + (direct ? direct->path() : direct.error().localizedDescription()));
    }
  }

  void openAndCheck(const FileLocation& location, int flags) const {
    auto opened = location.open(flags, 0644, "opened", (flags & O_CREAT) != 0);
    if (opened) expectInside(pathOfDescriptor(opened->get()), "an opened item");
  }

  // The entry's directory is checked before anything is changed through it.
  std::optional<FileLocation::Entry> checkedEntry(const FileLocation& location) const {
    auto entry = location.entry("removed", true);
    if (!entry) return std::nullopt;
    expectInside(pathOfDescriptor(entry->directory), "an entry's directory");
    if (entry->name.empty() || entry->name == "." || entry->name == ".." ||
        entry->name.find('/') != std::string::npos) {
      fault("an entry's name is not one component: " + entry->name);
    }
    return std::move(*entry);
  }

  void openLocated(const SandboxDirectory& sandbox, std::string_view path, FinalLink finalLink,
                   int flags) {
    auto location = located(sandbox, path, finalLink);
    if (!location) return;
    if ((flags & O_CREAT) && !checkedEntry(*location)) return;
    openAndCheck(*location, flags);
  }

  void makeDirectory(const SandboxDirectory& sandbox, std::string_view path, bool intermediates,
                     bool existingIsFine) {
    auto location = located(sandbox, path, FinalLink::follow);
    if (!location) return;
    (void)location->createDirectory(intermediates, existingIsFine);
  }

  void unlinkEntry(const SandboxDirectory& sandbox, std::string_view path, int flags) {
    auto location = located(sandbox, path, FinalLink::keep);
    if (!location) return;
    if (auto entry = checkedEntry(*location)) {
      (void)::unlinkat(entry->directory, entry->name.c_str(), flags);
    }
  }

  void renameEntries(const SandboxDirectory& sandbox, std::string_view paths) {
    std::size_t feed = paths.find('\n');
    if (feed == std::string_view::npos) return;
    auto from = located(sandbox, paths.substr(0, feed), FinalLink::keep);
    auto to = located(sandbox, paths.substr(feed + 1), FinalLink::keep);
    if (!from || !to) return;
    auto source = checkedEntry(*from);
    auto destination = checkedEntry(*to);
    if (!source || !destination) return;
    (void)::renameat(source->directory, source->name.c_str(), destination->directory,
                     destination->name.c_str());
  }

  UnprivilegedThread worker_;
  fs::path top_;
  std::string box_;
  std::string canary_;
  std::string topNames_;
  bool changedBox_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    static ContainmentHarness harness;
    harness.run(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Fault& failure) {
    std::fprintf(stderr, "containment: %s\n", failure.what());
    std::abort();
  }
  return 0;
}
