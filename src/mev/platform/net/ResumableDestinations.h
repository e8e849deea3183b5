#pragma once

#include <mutex>
#include <set>
#include <string>

namespace mev::platform::net {

/// The destinations that resumable downloads are writing, for every page of the process: two
/// downloads to one file would share its partial data, so a second is refused while one runs.
///
///   destinations.claim("/C/Documents/f.bin")   => true; false while it is claimed
///   destinations.release("/C/Documents/f.bin");
///
/// Thread rules: every member from any thread.
class ResumableDestinations {
 public:
  [[nodiscard]] bool claim(const std::string& path);
  void release(const std::string& path);

 private:
  std::mutex mutex_;
  std::set<std::string> claimed_;
};

}  // namespace mev::platform::net
