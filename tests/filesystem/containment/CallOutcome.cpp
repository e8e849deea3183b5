/*
 * Checks a call's outcome against an expected error number or puts it into words; a call without
 * an answer counts as neither rejected nor resolved.
 */
#include "CallOutcome.h"

#include <cstdio>

namespace mev::testing {

bool CallOutcome::rejectedWith(int number) const {
  char expected[32];
  std::snprintf(expected, sizeof expected, "ZT-PLUG-FILE-%04d", number);
  return answered && !success && code == expected;
}

std::string CallOutcome::describe() const {
  if (!answered) return "no answer";
  if (!success) return "rejected " + code + ": " + message;
  return "resolved " + (data.is_null() ? std::string("without a value") : data.dump());
}

}  // namespace mev::testing
