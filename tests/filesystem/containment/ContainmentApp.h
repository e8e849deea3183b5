#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "CallOutcome.h"
#include "ContainmentSandbox.h"
#include "MevAppProcess.h"

namespace mev::testing {

/// `mev-app --stdio` over a sandbox's container, spoken to one call at a time:
///
///   ContainmentApp app(sandbox);
///   CallOutcome read = app.call("readFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
///
/// A call returns once its final result is in, so that whatever it did is done when the test
/// looks at the disk. Thread rules: use from one thread.
class ContainmentApp {
 public:
  explicit ContainmentApp(const ContainmentSandbox& sandbox);

  CallOutcome call(const std::string& method, const nlohmann::json& options,
                   std::chrono::milliseconds timeout = MevAppProcess::defaultTimeout);
  /// The host's standard error so far, for failure messages.
  std::string stderrText() { return process_->stderrText(); }

 private:
  std::unique_ptr<MevAppProcess> process_;
  std::uint64_t nextId_ = 1;
};

}  // namespace mev::testing
