#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace mev::testing {

/// How the host answered one call: its final result, and the keep-alive results before it.
struct CallAnswer {
  bool answered = false;  // a final result came within the wait
  bool success = false;
  std::string code;     // of a rejection; empty when it carried none
  std::string message;  // of a rejection
  nlohmann::json data;  // of the final resolve, or the data of a rejection; null when absent
  std::string chunks;   // the "data" texts of the keep-alive results before the final one, joined

  /// Rejected with the Filesystem plug-in's code `number`: "ZT-PLUG-FILE-0006" for 6.
  bool rejectedWith(int number) const;
  /// One line for a failure message.
  std::string describe() const;
};

}  // namespace mev::testing
