#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CanaryTree.h"
#include "MevAppProcess.h"

namespace mev::testing {

/// A temp tree for containment tests: a container, and a canary tree beside it where a climb out
/// of the document directory lands.
///
///   ROOT/                 a fresh temp directory, with a canary file at every level
///     u1/u2/              headroom: four ".." from anywhere below u3 stay inside ROOT
///     u1/u2/u3/           top()
///       c/                container(): Documents, Library, Library/Caches, tmp
///       outside/          outside(): the canary tree (f, victim/, empty/, a link, a 0600 file)
///
/// So "../../outside/f" under "DOCUMENTS" names outside()/f. Every canary file holds `marker()`
/// (unique to this sandbox) and is at least 1000 bytes long, each of its own size; every canary
/// directory holds an entry whose name begins with `marker()`. Every item outside Documents has
/// its modification time set far in the past, so that a change shows in one lstat(2).
///
/// When the test runs as root, the host runs as the unprivileged user nobody and the whole tree
/// belongs to that user: a regression can then change nothing but this tree, and an escape really
/// changes the canary, where the test sees it.
///
/// The helpers refuse any path outside ROOT. The tree is removed when the sandbox goes; destroy
/// the host first. Thread rules: use from one thread, except `documents()` and the other
/// accessors, which are constant.
class ContainmentSandbox {
 public:
  ContainmentSandbox();
  ~ContainmentSandbox();
  ContainmentSandbox(const ContainmentSandbox&) = delete;
  ContainmentSandbox& operator=(const ContainmentSandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string top() const { return root_ + "/u1/u2/u3"; }
  std::string container() const { return top() + "/c"; }
  std::string documents() const { return container() + "/Documents"; }
  std::string outside() const { return top() + "/outside"; }
  const std::string& marker() const { return marker_; }
  /// The sizes of the canary files.
  const std::vector<std::size_t>& canarySizes() const { return canarySizes_; }

  /// A record of everything outside the document directory (which must stay the same directory).
  CanaryTree recordCanary() const;
  /// The first item below Documents/`relative` (links not followed) whose name or bytes carry
  /// the marker, as a copy or a move from the canary would leave it; empty when there is none.
  std::string canaryInDocuments(const std::string& relative = "") const;

  /// `mev-app --stdio` over the container, its working directory inside the container, run as
  /// the host's user.
  std::unique_ptr<MevAppProcess> startHost() const;
  /// The user the host runs as, when it is not this process's: nobody, when running as root.
  static std::optional<std::pair<uid_t, gid_t>> hostUser();

  /// Builders below ROOT; what they make belongs to the host's user.
  void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) const;
  void makeDirectory(const std::string& path) const;
  void makeLink(const std::string& target, const std::string& path) const;
  /// Gives `path` and everything below it (links not followed) to the host's user.
  void handOver(const std::string& path) const;
  /// Removes every entry of the document directory (links removed, never followed).
  void emptyDocuments() const;

 private:
  void layOut();
  void plantCanary(const std::string& directory);
  void ageCanary() const;
  std::string canaryContent(const std::string& name);
  std::string hostProgram();
  void requireBelowRoot(const std::string& path) const;

  std::string root_;
  std::string marker_;
  std::string program_;
  std::vector<std::size_t> canarySizes_;
};

}  // namespace mev::testing
