/*
 * Reads back what a RecordingCall has stored without indexing past its settlements: a wrong count
 * becomes a non-fatal test failure, and absent data becomes a placeholder text that a failed
 * comparison will show.
 */
#include "RecordingCall.h"

#include <gtest/gtest.h>

namespace mev::testing {

const RecordingCall::Settlement& RecordingCall::only() const {
  static const Settlement none;
  EXPECT_EQ(settlements.size(), 1u) << "method " << methodName_;
  return settlements.empty() ? none : settlements.front();
}

std::string RecordingCall::dataText(std::size_t n) const {
  if (n >= settlements.size() || !settlements[n].data) return "<no data>";
  auto it = settlements[n].data->find("data");
  if (it == settlements[n].data->end() || !it->second.isString()) return "<no text>";
  return *it->second.asString();
}

}  // namespace mev::testing
