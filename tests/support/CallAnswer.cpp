/*
 * Tests a recorded call result for one specific rejection code and turns it into a line of text
 * for failure messages.
 */
#include "CallAnswer.h"

#include <cstdio>

namespace mev::testing {

bool CallAnswer::rejectedWith(int number) const {
  char expected[32];
  std::snprintf(expected, sizeof expected, "ZT-PLUG-FILE-%04d", number);
  // A call that got no answer does not count as rejected.
  return answered && !success && code == expected;
}

std::string CallAnswer::describe() const {
  if (!answered) return "no answer";
  if (success) {
    return "resolved " + (data.is_null() ? std::string("without a value") : data.dump());
  }
  std::string line = "rejected [" + code + "] " + message;
  if (!data.is_null()) line += " " + data.dump();
  return line;
}

}  // namespace mev::testing
