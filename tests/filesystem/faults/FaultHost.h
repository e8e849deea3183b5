#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "HostAnswer.h"
#include "MevAppProcess.h"
#include "TempContainer.h"

namespace mev::testing {

/// `mev-app --stdio` over a container (its working directory), spoken to one call at a time;
/// events and the keep-alive results before a final one are skipped:
///
///   FaultHost host(container);
///   HostAnswer written = host.call("Filesystem", "writeFile", {{"path", "a.txt"}, ...});
///
/// A call returns once its final result is in, so what it did is done when the test looks at
/// the disk. Thread rules: use from one thread.
class FaultHost {
 public:
  explicit FaultHost(const TempContainer& container);

  HostAnswer call(const std::string& pluginId, const std::string& method,
                  const nlohmann::json& options);
  /// The host's standard error so far, for failure messages.
  std::string stderrText() { return process_.stderrText(); }

 private:
  MevAppProcess process_;
  std::uint64_t nextId_ = 1;
};

}  // namespace mev::testing
