#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace mev::testing {

/// How the host answered one call of the "Filesystem" plug-in.
struct CallOutcome {
  bool answered = false;  // a final result came within the wait
  bool success = false;
  std::string code;     // of a rejection
  std::string message;  // of a rejection
  nlohmann::json data;  // of the final resolve; null when it has none
  std::string chunks;   // the "data" texts of the results before the final one, joined

  /// "ZT-PLUG-FILE-0006" for 6.
  bool rejectedWith(int number) const;
  /// One line for a failure message.
  std::string describe() const;
};

}  // namespace mev::testing
