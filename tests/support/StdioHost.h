#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "CallAnswer.h"
#include "MevAppProcess.h"
#include "TempContainer.h"

namespace mev::testing {

/// `mev-app --stdio`, spoken to one call at a time; events are skipped, and the keep-alive
/// results before a final one are gathered into its answer:
///
///   StdioHost host(container);
///   CallAnswer sent = host.call("FileTransfer", "downloadFile", {{"url", url}, ...});
///   CallAnswer read = host.callFilesystem("readFile", {{"path", "a.txt"}, ...});
///
/// A call returns once its final result is in, so that whatever it did is done when the test
/// looks at the disk. Thread rules: use from one thread.
class StdioHost {
 public:
  /// Over a container, its working directory.
  explicit StdioHost(const TempContainer& container);
  /// Over a host started but not yet read from, such as one run as another user.
  explicit StdioHost(std::unique_ptr<MevAppProcess> process);

  /// Gives no answer when the final result is not in within `timeout` of sending.
  CallAnswer call(const std::string& pluginId, const std::string& method,
                  const nlohmann::json& options,
                  std::chrono::milliseconds timeout = MevAppProcess::defaultTimeout);
  CallAnswer callFilesystem(const std::string& method, const nlohmann::json& options,
                            std::chrono::milliseconds timeout = MevAppProcess::defaultTimeout) {
    return call("Filesystem", method, options, timeout);
  }
  /// The host's standard error so far, for failure messages.
  std::string stderrText() { return process_->stderrText(); }

 private:
  std::unique_ptr<MevAppProcess> process_;
  std::uint64_t nextId_ = 1;
};

}  // namespace mev::testing
