/*
 * Turns a result into one line of text, looking first at whether one came.
 */
#include "HostAnswer.h"

namespace mev::testing {

std::string HostAnswer::describe() const {
  if (!answered) return "no answer";
  if (success) return "resolved " + data.dump();
  return "rejected [" + code + "] " + message + " " + data.dump();
}

}  // namespace mev::testing
