/*
 * Starts a child process on three pipes and exchanges lines with it from a single thread. Sending,
 * reading a line and waiting for exit all go through one poll loop, which writes pending input and
 * collects both outputs at the same time, so a full pipe on one side does not stall the other.
 * Lines are cut from the collected output, then sorted into JSON messages and other text. A
 * descriptor of -1 means closed throughout, and a stored exit status means the child has been
 * reaped.
 */
#include "MevAppProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MEV_APP_PATH
#define MEV_APP_PATH "mev-app"
#endif

namespace mev::testing {

namespace {

// Clamped at 0 because poll takes a negative timeout as "wait forever"; a deadline already past
// must give one look without waiting.
int remainingMs(MevAppProcess::Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MevAppProcess::Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
  throw std::runtime_error(name + " not found in PATH");
}

}  // namespace

MevAppProcess::MevAppProcess(const TempContainer& container)
    : MevAppProcess({"--stdio", "--container", container.path()}, container.path()) {}

MevAppProcess::MevAppProcess(std::vector<std::string> arguments, std::string workingDirectory)
    : MevAppProcess(std::move(arguments), std::move(workingDirectory), Launch{}) {}

MevAppProcess::MevAppProcess(std::vector<std::string> arguments, std::string workingDirectory,
                             Launch launch) {
  std::signal(SIGPIPE, SIG_IGN);  // a dead child must fail a write, not end the test
  spawn(arguments, workingDirectory, launch);
}

// A child with a stored exit status is already reaped and its pid may belong to another process,
// so it is not signalled. Otherwise SIGKILL comes before the blocking waitpid, which then ends
// without the child's cooperation and leaves no zombie.
MevAppProcess::~MevAppProcess() {
  closeFd(stdin_);
  if (!exitStatus_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  closeFd(stdout_);
  closeFd(stderr_);
  closeFd(pidfd_);
}

void MevAppProcess::spawn(const std::vector<std::string>& arguments,
                          const std::string& workingDirectory, const Launch& launch) {
  // Close-on-exec keeps the parent's pipe ends out of the new program. If the child kept a copy of
  // in[1], it would never see end of input after closeStdin. The copies dup2 makes on 0, 1 and 2
  // do not carry the flag and survive exec.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::string program = launch.program.empty() ? MEV_APP_PATH : launch.program;
  std::vector<std::string> argvText{program};
  if (launch.user) {
    // Looked up before fork: the child may only make async-signal-safe calls.
    argvText = {"setpriv",
                "--reuid=" + std::to_string(launch.user->first),
                "--regid=" + std::to_string(launch.user->second),
                "--clear-groups",
                "--",
                program};
    program = findInPath("setpriv");
  }
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  // Built before fork, since allocating is not async-signal-safe. The pointers refer into
  // argvText, which must not change from here until exec.
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Child: only async-signal-safe calls until exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(workingDirectory.c_str()) != 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  stdin_ = in[1];
  stdout_ = out[0];
  stderr_ = err[0];
  // Non-blocking mode is what lets readInto read until EAGAIN and lets a write take only what fits
  // in the pipe.
  for (int fd : {stdin_, stdout_, stderr_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Empties the pipe into `buffer`. True means nothing more for now; false means the stream is over
// and `fd` has been set to -1, which takes it out of later polls.
bool MevAppProcess::readInto(int& fd, std::string& buffer) {
  char block[65536];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n > 0) {
      buffer.append(block, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    closeFd(fd);  // end of output or an error
    return false;
  }
}

// Asks `done` before polling, so a line already buffered is returned even with no time left. The
// descriptor set is rebuilt on each round because a pipe may have closed or the input run out
// during the last one.
bool MevAppProcess::pump(Clock::time_point deadline, const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    pollfd fds[3];
    int count = 0;
    bool writing = stdin_ >= 0 && inputOffset_ < pendingInput_.size();
    if (writing) fds[count++] = {stdin_, POLLOUT, 0};
    int outIndex = stdout_ >= 0 ? count : -1;
    if (stdout_ >= 0) fds[count++] = {stdout_, POLLIN, 0};
    int errIndex = stderr_ >= 0 ? count : -1;
    if (stderr_ >= 0) fds[count++] = {stderr_, POLLIN, 0};
    if (count == 0) return done();
    int ready = poll(fds, count, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return done();
    // Any event counts, not just POLLOUT: when the child has closed its input, poll reports an
    // error, the write fails and stdin_ gets closed instead of the loop spinning.
    if (writing && fds[0].revents != 0) {
      ssize_t n =
          write(stdin_, pendingInput_.data() + inputOffset_, pendingInput_.size() - inputOffset_);
      if (n > 0) {
        inputOffset_ += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        closeFd(stdin_);
      }
    }
    if (outIndex >= 0 && fds[outIndex].revents != 0) readInto(stdout_, out_);
    if (errIndex >= 0 && fds[errIndex].revents != 0) readInto(stderr_, err_);
  }
}

bool MevAppProcess::sendRaw(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (stdin_ < 0) return false;
  // Bytes left over from a send that timed out stay in front of the new ones, so the child
  // receives everything in order.
  pendingInput_.erase(0, inputOffset_);
  inputOffset_ = 0;
  pendingInput_.append(bytes);
  pump(Clock::now() + timeout,
       [this] { return stdin_ < 0 || inputOffset_ >= pendingInput_.size(); });
  bool sent = inputOffset_ >= pendingInput_.size();
  if (sent) {
    pendingInput_.clear();
    inputOffset_ = 0;
  }
  return sent && stdin_ >= 0;
}

bool MevAppProcess::send(std::string_view line, std::chrono::milliseconds timeout) {
  std::string text(line);
  text.push_back('\n');
  return sendRaw(text, timeout);
}

void MevAppProcess::closeStdin() {
  closeFd(stdin_);
}

std::optional<std::string> MevAppProcess::takeLine() {
  // A long line arrives in many reads: look for its end only in what came since the last look.
  std::size_t feed = out_.find('\n', std::max(outOffset_, scanned_));
  if (feed == std::string::npos) {
    scanned_ = out_.size();
    return std::nullopt;
  }
  // The next search starts from outOffset_ again; a stale position could lie beyond the new data
  // once the buffer is emptied or shifted.
  scanned_ = 0;
  // When the buffer holds exactly one line, it is moved out instead of copied, which matters for
  // very long lines.
  if (outOffset_ == 0 && feed + 1 == out_.size()) {
    std::string line = std::move(out_);
    out_ = std::string();
    line.pop_back();
    return line;
  }
  std::string line = out_.substr(outOffset_, feed - outOffset_);
  outOffset_ = feed + 1;
  // Taken lines are erased only once they exceed 1 MiB and half the buffer, so many short lines do
  // not each shift the rest. With 3 MiB buffered, that happens after 1.5 MiB.
  if (outOffset_ > (1 << 20) && outOffset_ * 2 > out_.size()) {
    out_.erase(0, outOffset_);
    outOffset_ = 0;
  }
  return line;
}

std::optional<std::string> MevAppProcess::nextLine(std::chrono::milliseconds timeout) {
  std::optional<std::string> line;
  pump(Clock::now() + timeout, [&] {
    line = takeLine();
    return line.has_value() || stdout_ < 0;
  });
  if (!line) line = takeLine();
  return line;
}

// One deadline covers the whole search, so a stream of other lines cannot extend the wait. A line
// that starts with "{" but is not valid JSON makes parse throw.
std::optional<nlohmann::json> MevAppProcess::nextMessage(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto line = nextLine(std::chrono::milliseconds(remainingMs(deadline)));
    if (!line) return std::nullopt;
    if (!line->starts_with("{")) {
      otherLines_.push_back(std::move(*line));
      continue;
    }
    return nlohmann::json::parse(*line);
  }
}

std::optional<nlohmann::json> MevAppProcess::waitFor(
    const std::function<bool(const nlohmann::json&)>& predicate,
    std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto message = nextMessage(std::chrono::milliseconds(remainingMs(deadline)));
    if (!message) return std::nullopt;
    if (predicate(*message)) return message;
    skipped_.push_back(std::move(*message));
  }
}

std::vector<nlohmann::json> MevAppProcess::remainingMessages(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::vector<nlohmann::json> messages;
  while (auto message = nextMessage(std::chrono::milliseconds(remainingMs(deadline)))) {
    messages.push_back(std::move(*message));
  }
  return messages;
}

// The status is stored because waitpid can collect a child only once; later calls return the
// stored value.
std::optional<int> MevAppProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  auto deadline = Clock::now() + timeout;
  // Drain the output until it ends, so that a child blocked on a full pipe can finish.
  pump(deadline, [this] { return stdout_ < 0 && stderr_ < 0; });
  for (;;) {
    int status;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child ended by SIGKILL (9) gives 137, as a shell would report it.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    if (done < 0 || remainingMs(deadline) == 0) return std::nullopt;
    // The pid descriptor becomes readable when the process ends.
    pollfd exited{pidfd_, POLLIN, 0};
    if (poll(&exited, 1, remainingMs(deadline)) == 0) return std::nullopt;
  }
}

std::string MevAppProcess::stderrText() {
  if (stderr_ >= 0) readInto(stderr_, err_);
  return err_;
}

std::uint64_t MevAppProcess::peakResidentBytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives this value in kB, and stoull skips the leading blanks and stops at the
    // unit: "VmHWM: 5120 kB" gives 5242880.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace mev::testing
