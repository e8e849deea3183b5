#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mev {

/// The extractions and compressions of one window that were given an "id", so that "cancel"
/// can stop them: each holds a flag it looks at between blocks.
///
///   auto flag = operations.add("job-1");   ...   operations.cancel("job-1") => true
///   operations.remove("job-1", flag);      operations.cancel("job-1") => false
///
/// Thread rules: every member from any thread.
class RunningOperations {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  Flag add(const std::string& id);
  void remove(const std::string& id, const Flag& flag);
  /// Raises the flag of every running operation of the id; whether there was one.
  bool cancel(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Flag>> running_;
};

}  // namespace mev
