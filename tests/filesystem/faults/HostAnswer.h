#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace mev::testing {

/// The final result of one call, as the host wrote it.
struct HostAnswer {
  bool answered = false;  // a final result came within the wait
  bool success = false;
  std::string code;     // of a rejection; empty when it carried none
  std::string message;  // of a rejection
  nlohmann::json data;  // of a resolve, or the data of a rejection; null when absent

  /// One line for a failure message.
  std::string describe() const;
};

}  // namespace mev::testing
