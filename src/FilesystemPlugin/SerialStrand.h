#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "mev/FilesystemPlugin/BackgroundWorkers.h"

namespace mev {

/// Jobs that run one at a time, in the order posted, on the background workers: the calls of one
/// file handle. Different strands run in parallel.
///
///   auto strand = std::make_shared<SerialStrand>(workers);
///   strand->post(read);  strand->post(close);   // close runs after the read has ended
///
/// Made with std::make_shared; a running strand keeps itself alive. The workers must outlive it
/// while it has jobs. Thread rules: `post` from any thread.
class SerialStrand : public std::enable_shared_from_this<SerialStrand> {
 public:
  explicit SerialStrand(BackgroundWorkers& workers) : workers_(workers) {}

  void post(std::function<void()> job);

 private:
  void drain();

  BackgroundWorkers& workers_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

}  // namespace mev
